// Declarations for the macOS backend's syntax check on Linux: the Objective-C base types, as
// Apple's runtime headers give them. Written from Apple's public documentation; only what the
// backend uses. Not a runtime: nothing here is ever linked.
#pragma once

#include <stddef.h>
#include <stdint.h>

typedef signed char BOOL;
#define YES ((BOOL)1)
#define NO ((BOOL)0)
#ifndef nil
#define nil nullptr
#endif
typedef struct objc_selector* SEL;
typedef struct objc_class* Class;
typedef long NSInteger;
typedef unsigned long NSUInteger;

#define API_AVAILABLE(...) __attribute__((availability(macos, introduced = 10.0)))
#define NS_ENUM(type, name) \
  enum name : type name;    \
  enum name : type
// In C++ an options type is its integer type, so that flags combine with |.
#define NS_OPTIONS(type, name) \
  type name;                   \
  enum : type
#define NS_TYPED_EXTENSIBLE_ENUM
#define NS_SWIFT_UI_ACTOR
