// Declarations for the macOS backend's syntax check: libdispatch, as Apple documents it for
// Objective-C with ARC (queues are Objective-C objects). Only what the backend uses.
#pragma once

#include <objc/objc.h>

@protocol OS_dispatch_queue
@end
typedef id<OS_dispatch_queue> dispatch_queue_t;
typedef void (^dispatch_block_t)(void);

extern "C" {
dispatch_queue_t dispatch_get_main_queue(void);
dispatch_queue_t dispatch_get_global_queue(intptr_t identifier, uintptr_t flags);
void dispatch_async(dispatch_queue_t queue, dispatch_block_t block);
}

typedef unsigned int qos_class_t;
#define QOS_CLASS_USER_INITIATED ((qos_class_t)0x19)
