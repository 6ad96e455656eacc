// Declarations for the macOS syntax check: the dynamic loader's executable path, as Apple's
// <mach-o/dyld.h> declares it.
#pragma once

#include <stdint.h>

extern "C" int _NSGetExecutablePath(char* buf, uint32_t* bufsize);
