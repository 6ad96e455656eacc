// Force-included by the macOS backend's syntax check (-include): what Darwin's C library has
// beyond glibc's, as Apple's headers define it. Only what the backend uses.
#pragma once

#define POSIX_SPAWN_CLOEXEC_DEFAULT 0x4000
