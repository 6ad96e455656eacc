// Darwin's <AvailabilityMacros.h>, which GoogleTest's headers include when __APPLE__ is defined
// (the portability check); they use nothing from it.
#pragma once
#define MAC_OS_X_VERSION_MIN_REQUIRED 110000
