// Force-included by the macOS portability check (-include): what Darwin's C library has beyond
// glibc's, as Apple's headers define it. Only what the program uses. The field name of
// struct stat is mapped to glibc's (same type, struct timespec), so that the __APPLE__ branches
// of the neutral sources can be compiled here too.
#pragma once

#include <pthread.h>
#include <stddef.h>

#define POSIX_SPAWN_CLOEXEC_DEFAULT 0x4000
#define RENAME_SWAP 0x00000002
#define F_GETPATH 50
#define F_FULLFSYNC 51
#define st_mtimespec st_mtim

#ifdef __cplusplus
extern "C" {
#endif
int renameatx_np(int fromfd, const char* from, int tofd, const char* to, unsigned int flags);
size_t pthread_get_stacksize_np(pthread_t thread);
#ifdef __cplusplus
}
#endif
