// Darwin's <TargetConditionals.h> for a Mac, which ICU's and GoogleTest's headers include when
// __APPLE__ is defined (the portability check). Only the targets they test.
#pragma once
#define TARGET_OS_MAC 1
#define TARGET_OS_OSX 1
#define TARGET_OS_IPHONE 0
#define TARGET_OS_IOS 0
#define TARGET_OS_TV 0
#define TARGET_OS_WATCH 0
#define TARGET_OS_SIMULATOR 0
#define TARGET_OS_MACCATALYST 0
#define TARGET_IPHONE_SIMULATOR 0
