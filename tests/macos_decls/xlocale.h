// Darwin's <xlocale.h>, which LLVM's C++ library includes when __APPLE__ is defined: the
// locale-taking C functions it uses there, over glibc's declarations (the portability check
// compiles with __APPLE__ defined against Debian's C library). Only what the C++ library uses.
#pragma once
#include <ctype.h>
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <wchar.h>
// glibc makes these macros that read its own locale layout; Darwin's are functions.
#undef isdigit_l
#undef isxdigit_l

#ifdef __cplusplus
extern "C" {
#endif
int sscanf_l(const char* s, locale_t loc, const char* format, ...);
int snprintf_l(char* s, size_t n, locale_t loc, const char* format, ...);
int asprintf_l(char** s, locale_t loc, const char* format, ...);
#ifdef __cplusplus
}
#endif
