// Force-included last by the macOS portability check: the calls and flags that exist on Linux
// and not on Darwin (or differ there), poisoned, so that any use outside a __linux__ branch
// fails to compile. The headers that declare them come first: a poisoned name may not appear
// after the pragma, not even in a declaration.
#pragma once
// Poisoning a name that glibc defines as a macro is what is meant here, not a mistake.
#pragma clang system_header
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/auxv.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/sendfile.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

// Linux-only system calls and glibc extensions.
#pragma GCC poison posix_fadvise posix_fallocate fallocate unshare setns pipe2 dup3 accept4
#pragma GCC poison copy_file_range renameat2 sendfile prctl memfd_create getauxval get_nprocs
#pragma GCC poison sched_getaffinity sched_setaffinity epoll_create epoll_create1 epoll_ctl
#pragma GCC poison epoll_wait eventfd inotify_init inotify_init1 inotify_add_watch signalfd
#pragma GCC poison timerfd_create statx syncfs umount2 clock_nanosleep gettid secure_getenv
#pragma GCC poison mremap pthread_getattr_np pthread_tryjoin_np pthread_timedjoin_np
// Flags Darwin lacks.
#pragma GCC poison O_PATH O_TMPFILE O_DIRECT O_NOATIME SOCK_CLOEXEC SOCK_NONBLOCK
#pragma GCC poison RENAME_EXCHANGE RENAME_NOREPLACE CLONE_NEWNS CLONE_NEWUSER CLONE_NEWPID
#pragma GCC poison CLONE_NEWNET MS_REC MS_PRIVATE MS_BIND CLOCK_BOOTTIME PR_SET_PDEATHSIG
#pragma GCC poison PR_SET_NAME

// Darwin's pthread_setname_np names the calling thread only: glibc's declaration is hidden
// behind Darwin's shape, so that the two-argument call fails here as it does there.
extern "C" int mirel_darwin_pthread_setname_np(const char* name);
#define pthread_setname_np mirel_darwin_pthread_setname_np
