// Declarations for the macOS backend's syntax check: Foundation and the CoreGraphics geometry
// it re-exports, with the signatures of Apple's public documentation. Only what the backend
// uses; nullability is not declared, so it is not checked.
#pragma once

#include <dispatch/dispatch.h>
#include <objc/objc.h>

// Supplies the base types that the AppKit and WebKit declarations build on: geometry structs, the
// root object, strings, collections, errors, URLs and requests. Several selectors are a contract
// with the compiler, which turns array and dictionary literals, subscripts and for-in loops into
// calls to exactly these methods, so renaming one breaks syntax that never mentions it. The
// geometry and range helpers have bodies here, while the classes have only interfaces. Failures
// are mostly reported through a nil or NO result, with details in an NSError or a dictionary
// passed out by pointer.
typedef double CGFloat;
struct CGPoint {
  CGFloat x;
  CGFloat y;
};
struct CGSize {
  CGFloat width;
  CGFloat height;
};
struct CGRect {
  CGPoint origin;
  CGSize size;
};
// Aliases of the same structs, so values pass between CG and NS signatures without conversion.
typedef CGPoint NSPoint;
typedef CGSize NSSize;
typedef CGRect NSRect;
// A pointer to an incomplete struct, which ARC does not retain or release; ownership follows the
// Core Foundation naming rules.
typedef struct CGImage* CGImageRef;
typedef double NSTimeInterval;
typedef NSUInteger NSStringEncoding;
static const NSStringEncoding NSUTF8StringEncoding = 4;
extern "C" const NSPoint NSZeroPoint;
inline NSPoint NSMakePoint(CGFloat x, CGFloat y) {
  return NSPoint{x, y};
}
inline NSSize NSMakeSize(CGFloat w, CGFloat h) {
  return NSSize{w, h};
}
// The last two arguments are a size and not a far corner: (10, 20, 300, 200) reaches to x = 310
// and y = 220.
inline NSRect NSMakeRect(CGFloat x, CGFloat y, CGFloat w, CGFloat h) {
  return NSRect{{x, y}, {w, h}};
}
extern "C" BOOL NSEqualPoints(NSPoint a, NSPoint b);
// CoreFoundation's run loop, which Foundation re-exports.
typedef const void* CFTypeRef;
typedef const struct __CFString* CFStringRef;
typedef CFStringRef CFRunLoopMode;
typedef struct __CFRunLoop* CFRunLoopRef;
extern "C" const CFRunLoopMode kCFRunLoopDefaultMode;
// Work queued in the common modes also runs while a menu is tracked or a window is resized; in the
// default mode it waits until that ends.
extern "C" const CFRunLoopMode kCFRunLoopCommonModes;
extern "C" CFRunLoopRef CFRunLoopGetMain(void);
// Only queues the block and does not wake a sleeping loop. Follow it with CFRunLoopWakeUp, or the
// block may wait until something else happens.
extern "C" void CFRunLoopPerformBlock(CFRunLoopRef rl, CFTypeRef mode, void (^block)(void));
extern "C" void CFRunLoopWakeUp(CFRunLoopRef rl);

// One UTF-16 unit, so a character beyond U+FFFF, such as an emoji, takes two.
typedef unsigned short unichar;
typedef struct _NSRange {
  NSUInteger location;
  NSUInteger length;
} NSRange;
inline NSRange NSMakeRange(NSUInteger location, NSUInteger length) {
  return NSRange{location, length};
}

@class NSString, NSArray, NSDictionary, NSMethodSignature;

// The protocol shares its name with the class below, which Objective-C allows. Protocols that
// adopt it let an id<...> value receive isEqual: and isKindOfClass:.
@protocol NSObject
- (BOOL)isEqual:(id)object;
- (BOOL)isKindOfClass:(Class)aClass;
@end

__attribute__((objc_root_class))
@interface NSObject<NSObject>
+ (instancetype)alloc;
+ (instancetype)new;
+ (Class)class;
- (instancetype)init;
@end

typedef struct {
  // The compiler's for-in loop zeroes this struct, then reads it directly, so the fields and their
  // order must not change.
  unsigned long state;
  __unsafe_unretained id* itemsPtr;
  // The loop compares the value behind this pointer on each pass and raises an exception if the
  // collection changed meanwhile.
  unsigned long* mutationsPtr;
  unsigned long extra[5];
} NSFastEnumerationState;

// Each call supplies a batch through itemsPtr and returns its size; 0 ends the loop.
@protocol NSFastEnumeration
- (NSUInteger)countByEnumeratingWithState:(NSFastEnumerationState*)state
                                  objects:(__unsafe_unretained id[])buffer
                                    count:(NSUInteger)len;
@end

@protocol NSCopying
@end

typedef NS_ENUM(NSInteger, NSComparisonResult) {
  // The values are -1, 0 and 1. A message to nil returns 0, so comparing on a nil string reads as
  // NSOrderedSame.
  NSOrderedAscending = -1L,
  NSOrderedSame,
  NSOrderedDescending
};

// initWithBytes: counts bytes, not characters, and returns nil if they are not valid in the
// encoding. The format attribute makes the compiler check stringWithFormat: arguments against a
// literal format.
@interface NSString : NSObject <NSCopying>
- (instancetype)initWithBytes:(const void*)bytes
                       length:(NSUInteger)len
                     encoding:(NSStringEncoding)encoding;
+ (instancetype)stringWithFormat:(NSString*)format, ... __attribute__((format(__NSString__, 1, 2)));
// The memory belongs to the string or the autorelease pool, so copy it to keep it longer. C
// functions stop at an embedded NUL.
@property(readonly) const char* UTF8String;
// Counts UTF-16 units and not UTF-8 bytes: a precomposed é is 1 here but 2 bytes in UTF8String.
@property(readonly) NSUInteger length;
- (void)getCharacters:(unichar*)buffer range:(NSRange)range;
@property(readonly, copy) NSString* lowercaseString;
- (BOOL)hasPrefix:(NSString*)str;
- (BOOL)isEqualToString:(NSString*)aString;
- (NSComparisonResult)compare:(NSString*)string;
@end

@interface NSUUID : NSObject
- (instancetype)initWithUUIDBytes:(const unsigned char*)bytes;
@end

@interface NSAttributedString : NSObject
- (instancetype)initWithString:(NSString*)str;
@end

@interface NSNumber : NSObject
+ (NSNumber*)numberWithBool:(BOOL)value;
@property(readonly) double doubleValue;
@property(readonly) NSInteger integerValue;
@end

@interface NSArray<__covariant ObjectType> : NSObject <NSFastEnumeration>
+ (instancetype)arrayWithObjects:(const ObjectType[])objects count:(NSUInteger)cnt;
@property(readonly) NSUInteger count;
// Nil for an empty array, where subscript 0 would raise an exception.
@property(readonly) ObjectType firstObject;
- (ObjectType)objectAtIndexedSubscript:(NSUInteger)idx;
- (NSArray<ObjectType>*)sortedArrayUsingSelector:(SEL)comparator;
@end

@interface NSDictionary<__covariant KeyType, __covariant ObjectType> : NSObject <NSFastEnumeration>
+ (instancetype)dictionaryWithObjects:(const ObjectType[])objects
                              forKeys:(const KeyType<NSCopying>[])keys
                                count:(NSUInteger)cnt;
// The order is unspecified; sort the keys when the output must be stable.
@property(readonly, copy) NSArray<KeyType>* allKeys;
- (ObjectType)objectForKeyedSubscript:(KeyType)key;
@end

@interface NSMutableDictionary<KeyType, ObjectType> : NSDictionary <KeyType, ObjectType>
+ (instancetype)dictionary;
- (void)setObject:(ObjectType)obj forKeyedSubscript:(KeyType<NSCopying>)key;
@end

@interface NSHashTable<ObjectType> : NSObject <NSFastEnumeration>
+ (NSHashTable<ObjectType>*)weakObjectsHashTable;
- (void)addObject:(ObjectType)object;
- (void)removeObject:(ObjectType)object;
- (BOOL)containsObject:(ObjectType)anObject;
@end

typedef NS_OPTIONS(NSUInteger, NSDataWritingOptions) { NSDataWritingAtomic = 1UL << 0 };

@class NSError;

@interface NSData : NSObject
+ (instancetype)dataWithBytes:(const void*)bytes length:(NSUInteger)length;
// Valid only while the data object lives, and it may be NULL when length is 0.
@property(readonly) const void* bytes;
@property(readonly) NSUInteger length;
- (BOOL)writeToFile:(NSString*)path
            options:(NSDataWritingOptions)writeOptionsMask
              error:(NSError**)errorPtr;
@end

typedef NSString* NSErrorDomain;
typedef NSString* NSErrorUserInfoKey;
extern "C" NSErrorDomain const NSURLErrorDomain;
extern "C" NSErrorUserInfoKey const NSLocalizedDescriptionKey;
// Codes are unique only within a domain, so test for NSURLErrorDomain as well as -999.
enum { NSURLErrorCancelled = -999 };

@interface NSError : NSObject
+ (instancetype)errorWithDomain:(NSErrorDomain)domain
                           code:(NSInteger)code
                       userInfo:(NSDictionary<NSErrorUserInfoKey, id>*)dict;
@property(readonly, copy) NSString* localizedDescription;
@end

@interface NSURL : NSObject <NSCopying>
+ (instancetype)URLWithString:(NSString*)URLString;
+ (NSURL*)fileURLWithPath:(NSString*)path;
@property(readonly, copy) NSString* absoluteString;
// Nil for a URL without a scheme. Schemes ignore case, so lowercase the string before comparing.
@property(readonly, copy) NSString* scheme;
@property(readonly, copy) NSString* path;
@property(readonly, getter=isFileURL) BOOL fileURL;
@end

@interface NSStream : NSObject
- (void)open;
- (void)close;
@property(readonly, copy) NSError* streamError;
@end

@interface NSInputStream : NSStream
- (NSInteger)read:(uint8_t*)buffer maxLength:(NSUInteger)len;
@end

@interface NSURLRequest : NSObject
+ (instancetype)requestWithURL:(NSURL*)URL;
@property(readonly, copy) NSURL* URL;
@property(readonly, copy) NSString* HTTPMethod;
@property(readonly, copy) NSDictionary<NSString*, NSString*>* allHTTPHeaderFields;
@property(readonly, copy) NSData* HTTPBody;
// A request carries its body either here or in HTTPBody. The stream must be opened first;
// read:maxLength: then returns the bytes read, 0 at the end and a negative number on error.
@property(readonly, retain) NSInputStream* HTTPBodyStream;
@end

@interface NSURLResponse : NSObject
@end

@interface NSHTTPURLResponse : NSURLResponse
- (NSString*)valueForHTTPHeaderField:(NSString*)field;
- (instancetype)initWithURL:(NSURL*)url
                 statusCode:(NSInteger)statusCode
                HTTPVersion:(NSString*)HTTPVersion
               headerFields:(NSDictionary<NSString*, NSString*>*)headerFields;
@end

typedef NS_ENUM(NSUInteger, NSSearchPathDirectory) { NSDownloadsDirectory = 15 };
typedef NS_OPTIONS(NSUInteger, NSSearchPathDomainMask) { NSUserDomainMask = 1 };

// The lookup returns candidate locations in an array and does not create the directory.
@interface NSFileManager : NSObject
@property(class, readonly, strong) NSFileManager* defaultManager;
- (NSArray<NSURL*>*)URLsForDirectory:(NSSearchPathDirectory)directory
                           inDomains:(NSSearchPathDomainMask)domainMask;
@end

@interface NSThread : NSObject
@property(class, readonly) BOOL isMainThread;
@end

@interface NSNotification : NSObject
@property(readonly, retain) id object;
@property(readonly, copy) NSDictionary* userInfo;
@end

@interface NSAppleEventDescriptor : NSObject
@end

extern "C" NSString* const NSAppleScriptErrorNumber;

// executeAndReturnError: returns nil on failure and fills the dictionary, where
// NSAppleScriptErrorNumber finds the error code.
@interface NSAppleScript : NSObject <NSCopying>
- (instancetype)initWithSource:(NSString*)source;
- (NSAppleEventDescriptor*)executeAndReturnError:(NSDictionary<NSString*, id>**)errorInfo;
@end

extern "C" SEL NSSelectorFromString(NSString* aSelectorName);
