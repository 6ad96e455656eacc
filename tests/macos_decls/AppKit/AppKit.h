// Declarations for the macOS backend's syntax check: AppKit, with the signatures of Apple's
// public documentation. Only what the backend uses; nullability is not declared.
#pragma once

#include <Foundation/Foundation.h>

// Lets a compiler type-check Objective-C++ code that uses AppKit: classes, protocols and extern
// constants are declared without implementations, while enums and plain number constants carry
// real values because they are compiled into the caller. The names on this line are
// forward-declared so that earlier interfaces can mention later ones. Control enters the
// application object through run and comes back through the optional delegate methods. Windows
// hold a tree of views, and save and open panels are windows themselves. Alerts and panels shown
// as sheets return at once and report their result later through a completion block.
@class NSWindow, NSMenu, NSMenuItem, NSView, NSScreen, NSImage, NSEvent, NSPasteboard,
    NSGraphicsContext, NSButton, NSApplication;

// The alias adds no type checking: any NSString* is accepted where an appearance name is expected.
typedef NSString* NSAppearanceName;
extern "C" NSAppearanceName const NSAppearanceNameAqua;
extern "C" NSAppearanceName const NSAppearanceNameDarkAqua;

// An effective appearance can be a variant such as high contrast, so comparing names directly
// misses cases. Passing the Aqua and DarkAqua names to bestMatchFromAppearancesWithNames: reduces
// it to one of the two, or nil if neither fits.
@interface NSAppearance : NSObject
+ (NSAppearance*)appearanceNamed:(NSAppearanceName)name;
- (NSAppearanceName)bestMatchFromAppearancesWithNames:(NSArray<NSAppearanceName>*)appearances;
@end

typedef NS_OPTIONS(unsigned long long, NSEventModifierFlags) {
  // Each modifier is one bit, so they combine with |: Shift and Command give 0x20000 | 0x100000 =
  // 0x120000. The mask 0xffff0000 keeps bits 16 to 31, which include all four modifiers, and drops
  // the device-dependent low 16 bits.
  NSEventModifierFlagShift = 1 << 17,
  NSEventModifierFlagControl = 1 << 18,
  NSEventModifierFlagOption = 1 << 19,
  NSEventModifierFlagCommand = 1 << 20,
  NSEventModifierFlagDeviceIndependentFlagsMask = 0xffff0000UL
};

// The value has to be written out, since a lone enumerator would otherwise be 0.
typedef NS_ENUM(NSUInteger, NSEventType) { NSEventTypeApplicationDefined = 15 };

// An application-defined event carries only what the caller puts in subtype, data1 and data2.
// Posting one is the usual way to make NSApplication's stop: take effect, because the run loop
// checks for the stop only after it has handled an event.
@interface NSEvent : NSObject
+ (NSEvent*)otherEventWithType:(NSEventType)type
                      location:(NSPoint)location
                 modifierFlags:(NSEventModifierFlags)flags
                     timestamp:(NSTimeInterval)time
                  windowNumber:(NSInteger)wNum
                       context:(NSGraphicsContext*)unusedPassNil
                       subtype:(short)subtype
                         data1:(NSInteger)d1
                         data2:(NSInteger)d2;
// In screen coordinates with the origin at the bottom left. It belongs to the class, so it can be
// read without an event in hand.
@property(class, readonly) NSPoint mouseLocation;
// Can contain device-dependent bits, so mask it with NSEventModifierFlagDeviceIndependentFlagsMask
// before comparing for equality.
@property(readonly) NSEventModifierFlags modifierFlags;
// Shift is still applied, so Shift+A yields "A" and not "a". Only key events have characters;
// asking another kind of event raises an exception.
@property(readonly, copy) NSString* charactersIgnoringModifiers;
@end

@interface NSResponder : NSObject
- (BOOL)tryToPerform:(SEL)action with:(id)object;
- (BOOL)performKeyEquivalent:(NSEvent*)event;
@end

typedef NS_ENUM(NSUInteger, NSApplicationTerminateReply) {
  // After NSTerminateLater the application waits until replyToApplicationShouldTerminate: is
  // called, so each path that returns it must lead to that call.
  NSTerminateCancel = 0,
  NSTerminateNow = 1,
  NSTerminateLater = 2
};
typedef NS_ENUM(NSInteger, NSApplicationActivationPolicy) {
  NSApplicationActivationPolicyRegular,
  NSApplicationActivationPolicyAccessory,
  NSApplicationActivationPolicyProhibited
};
typedef NSString* NSAboutPanelOptionKey;

// As the methods are optional, a misspelled selector in an implementation compiles without
// complaint and is simply not called.
@protocol NSApplicationDelegate <NSObject>
@optional
- (void)applicationDidFinishLaunching:(NSNotification*)notification;
- (BOOL)applicationShouldHandleReopen:(NSApplication*)sender hasVisibleWindows:(BOOL)flag;
- (NSApplicationTerminateReply)applicationShouldTerminate:(NSApplication*)sender;
- (BOOL)applicationShouldTerminateAfterLastWindowClosed:(NSApplication*)sender;
- (BOOL)applicationSupportsSecureRestorableState:(NSApplication*)app;
@end

@interface NSApplication : NSResponder
+ (NSApplication*)sharedApplication;
// Weak, so something else must own the delegate; otherwise it is freed and the callbacks stop.
@property(weak) id<NSApplicationDelegate> delegate;
@property(strong) NSMenu* mainMenu;
// AppKit adds an entry for open windows to this menu by itself, so its items are not only those
// the program inserted.
@property(strong) NSMenu* windowsMenu;
@property(strong) NSMenu* helpMenu;
@property(strong) NSMenu* servicesMenu;
// Nil when no window of the application has keyboard focus, for instance while another application
// is active.
@property(readonly, weak) NSWindow* keyWindow;
@property(readonly, strong) NSAppearance* effectiveAppearance;
- (BOOL)setActivationPolicy:(NSApplicationActivationPolicy)activationPolicy;
- (void)activateIgnoringOtherApps:(BOOL)flag;
- (void)run;
- (void)stop:(id)sender;
- (void)replyToApplicationShouldTerminate:(BOOL)shouldTerminate;
- (void)postEvent:(NSEvent*)event atStart:(BOOL)flag;
- (void)orderFrontStandardAboutPanelWithOptions:
    (NSDictionary<NSAboutPanelOptionKey, id>*)optionsDictionary;
@end

extern "C" __kindof NSApplication* NSApp;

typedef NS_OPTIONS(NSUInteger, NSAutoresizingMaskOptions) {
  // The two bits combine to 2 | 16 = 18, which makes a view stretch with its superview in both
  // directions.
  NSViewWidthSizable = 2,
  NSViewHeightSizable = 16
};
typedef NS_OPTIONS(NSUInteger, NSDragOperation) {
  // Returning None from draggingEntered: or draggingUpdated: refuses the drop, and
  // performDragOperation: is then not sent.
  NSDragOperationNone = 0,
  NSDragOperationCopy = 1
};

// draggingLocation is in window coordinates. Pass it through convertPoint:fromView: with a nil
// view to get the receiving view's own coordinates.
@protocol NSDraggingInfo <NSObject>
@property(readonly) NSPoint draggingLocation;
@property(readonly, strong) NSPasteboard* draggingPasteboard;
@end

@protocol NSDraggingDestination <NSObject>
@optional
- (NSDragOperation)draggingEntered:(id<NSDraggingInfo>)sender;
- (NSDragOperation)draggingUpdated:(id<NSDraggingInfo>)sender;
- (void)draggingExited:(id<NSDraggingInfo>)sender;
- (BOOL)performDragOperation:(id<NSDraggingInfo>)sender;
@end

@interface NSView : NSResponder <NSDraggingDestination>
- (instancetype)initWithFrame:(NSRect)frameRect;
// Measured in the superview's coordinates, while bounds uses the view's own.
@property NSRect frame;
@property NSRect bounds;
// Read-only, so a subclass changes it by overriding isFlipped. When YES, y grows downward from the
// top: in a view 100 high, y = 30 is the same place as y = 70 unflipped.
@property(readonly, getter=isFlipped) BOOL flipped;
@property NSAutoresizingMaskOptions autoresizingMask;
// Not retained, and nil while the view is not in a window.
@property(readonly, assign) NSWindow* window;
- (void)addSubview:(NSView*)view;
- (void)removeFromSuperview;
- (NSPoint)convertPoint:(NSPoint)point fromView:(NSView*)view;
- (void)unregisterDraggedTypes;
- (void)viewDidChangeEffectiveAppearance;
@end

@interface NSControl : NSView
@property(getter=isEnabled) BOOL enabled;
@end

@interface NSButton : NSControl
@end

@interface NSScreen : NSObject
@property(class, readonly, copy) NSArray<NSScreen*>* screens;
// Global coordinates, with the origin at the bottom left of the first screen in screens. Screens
// to the left of or below that one have negative origins.
@property(readonly) NSRect frame;
// The frame without the menu bar and the Dock, so it suits placing windows.
@property(readonly) NSRect visibleFrame;
// Pixels per point: at 2.0, a width of 800 points covers 1600 pixels.
@property(readonly) CGFloat backingScaleFactor;
@property(readonly, copy) NSString* localizedName;
@end

typedef NS_OPTIONS(NSUInteger, NSWindowStyleMask) {
  // Borderless is zero and so cannot be tested with &. The four ordinary bits together give 1 + 2
  // + 4 + 8 = 15. The system sets the FullScreen bit during full screen, so code replacing the
  // mask has to carry it over.
  NSWindowStyleMaskBorderless = 0,
  NSWindowStyleMaskTitled = 1 << 0,
  NSWindowStyleMaskClosable = 1 << 1,
  NSWindowStyleMaskMiniaturizable = 1 << 2,
  NSWindowStyleMaskResizable = 1 << 3,
  NSWindowStyleMaskFullScreen = 1 << 14
};
typedef NS_ENUM(NSUInteger, NSBackingStoreType) { NSBackingStoreBuffered = 2 };
typedef NS_ENUM(NSUInteger, NSWindowButton) {
  NSWindowCloseButton,
  NSWindowMiniaturizeButton,
  NSWindowZoomButton
};
typedef NS_ENUM(NSInteger, NSWindowTabbingMode) {
  NSWindowTabbingModeAutomatic,
  NSWindowTabbingModePreferred,
  NSWindowTabbingModeDisallowed
};
typedef NSInteger NSWindowLevel;
// Higher levels are drawn above lower ones whatever the order within a level. As static constants
// these need no definition elsewhere, unlike the extern names.
static const NSWindowLevel NSNormalWindowLevel = 0;
static const NSWindowLevel NSFloatingWindowLevel = 3;
// Looks up the previous scale in the userInfo of windowDidChangeBackingProperties:. Comparing it
// with backingScaleFactor tells a scale change from a colour space change.
extern "C" NSString* const NSBackingPropertyOldScaleFactorKey;

// windowShouldClose: is asked when the user clicks the close button, but the close method skips
// it. windowWillClose: is sent in both cases.
@protocol NSWindowDelegate <NSObject>
@optional
- (BOOL)windowShouldClose:(NSWindow*)sender;
- (void)windowWillClose:(NSNotification*)notification;
- (void)windowDidResize:(NSNotification*)notification;
- (void)windowDidMove:(NSNotification*)notification;
- (void)windowDidBecomeKey:(NSNotification*)notification;
- (void)windowDidResignKey:(NSNotification*)notification;
- (void)windowDidChangeBackingProperties:(NSNotification*)notification;
@end

@interface NSWindow : NSResponder
- (instancetype)initWithContentRect:(NSRect)contentRect
                          styleMask:(NSWindowStyleMask)style
                            backing:(NSBackingStoreType)backingStoreType
                              defer:(BOOL)flag;
// Defaults to YES for a window created in code. Under ARC it must be NO, or closing releases the
// window once more than its owners expect.
@property(getter=isReleasedWhenClosed) BOOL releasedWhenClosed;
@property(copy) NSString* title;
@property(getter=isRestorable) BOOL restorable;
@property NSWindowTabbingMode tabbingMode;
// Limits the content area in points, without the title bar.
@property NSSize contentMinSize;
@property NSSize contentMaxSize;
@property NSWindowLevel level;
// Nil means inherit from the application; effectiveAppearance gives the resolved result.
@property(strong) NSAppearance* appearance;
@property(readonly, strong) NSAppearance* effectiveAppearance;
@property(strong) __kindof NSView* contentView;
@property(weak) id<NSWindowDelegate> delegate;
// Includes the title bar: content 300 high under a bar 28 high gives 328. The origin is the bottom
// left, so growing the height alone moves the top edge up.
@property(readonly) NSRect frame;
@property(readonly) CGFloat backingScaleFactor;
@property(readonly, strong) NSScreen* screen;
@property NSWindowStyleMask styleMask;
@property BOOL ignoresMouseEvents;
// Window coordinates at this moment, independent of events still waiting in the queue.
@property(readonly) NSPoint mouseLocationOutsideOfEventStream;
@property(getter=isVisible, readonly) BOOL visible;
@property(getter=isKeyWindow, readonly) BOOL keyWindow;
@property(getter=isZoomed, readonly) BOOL zoomed;
@property(getter=isMiniaturized, readonly) BOOL miniaturized;
- (NSButton*)standardWindowButton:(NSWindowButton)b;
- (void)center;
- (void)setFrameTopLeftPoint:(NSPoint)point;
- (NSPoint)cascadeTopLeftFromPoint:(NSPoint)topLeftPoint;
- (void)makeKeyAndOrderFront:(id)sender;
- (BOOL)makeFirstResponder:(NSResponder*)responder;
- (void)orderFront:(id)sender;
- (void)zoom:(id)sender;
- (void)toggleFullScreen:(id)sender;
- (void)miniaturize:(id)sender;
- (void)close;
- (NSRect)contentRectForFrameRect:(NSRect)frameRect;
- (NSRect)frameRectForContentRect:(NSRect)contentRect;
- (void)setFrame:(NSRect)frameRect display:(BOOL)flag;
- (void)setContentSize:(NSSize)size;
// Nil unless the window is shown as a sheet. endSheet: goes to this parent, with the sheet as its
// argument.
@property(readonly, strong) NSWindow* sheetParent;
- (void)endSheet:(NSWindow*)sheetWindow;
// NO by default for a borderless window, so one that needs keyboard input must override the getter
// in a subclass.
@property(readonly) BOOL canBecomeKeyWindow;
@property(readonly) BOOL canBecomeMainWindow;
@end

typedef NSInteger NSControlStateValue;
static const NSControlStateValue NSControlStateValueOff = 0;
static const NSControlStateValue NSControlStateValueOn = 1;

@interface NSMenu : NSObject
- (instancetype)initWithTitle:(NSString*)title;
@property(copy) NSString* title;
@property(copy) NSArray<NSMenuItem*>* itemArray;
// Removing an item shifts later indexes down, so clear a menu from its end or keep removing index
// 0.
@property(readonly) NSInteger numberOfItems;
- (NSMenuItem*)itemAtIndex:(NSInteger)index;
- (void)removeItemAtIndex:(NSInteger)index;
- (void)insertItem:(NSMenuItem*)newItem atIndex:(NSInteger)index;
// While YES, the default, AppKit recomputes each item's enabled state from its target and action,
// overriding what was set by hand.
@property BOOL autoenablesItems;
- (void)addItem:(NSMenuItem*)newItem;
- (BOOL)popUpMenuPositioningItem:(NSMenuItem*)item
                      atLocation:(NSPoint)location
                          inView:(NSView*)view;
@end

@interface NSMenuItem : NSObject
+ (NSMenuItem*)separatorItem;
- (instancetype)initWithTitle:(NSString*)string
                       action:(SEL)selector
                keyEquivalent:(NSString*)charCode;
@property(readonly, getter=isSeparatorItem) BOOL separatorItem;
@property(copy) NSString* title;
@property(strong) NSMenu* submenu;
// Weak, so the item does not keep its target alive. With a nil target the action travels along the
// responder chain.
@property(weak) id target;
@property SEL action;
// Strong, unlike target, so the item can own data that its action needs.
@property(strong) id representedObject;
// An empty string means no shortcut, and an uppercase letter implies Shift.
@property(copy) NSString* keyEquivalent;
@property NSEventModifierFlags keyEquivalentModifierMask;
@property NSControlStateValue state;
@property(strong) NSImage* image;
@property(getter=isEnabled) BOOL enabled;
@end

typedef NSString* NSColorSpaceName;
extern "C" NSColorSpaceName const NSDeviceRGBColorSpace;
typedef NS_OPTIONS(NSUInteger, NSBitmapFormat) {
  // Without AlphaFirst the alpha sample comes last. Half-transparent red is (255, 0, 0, 128) with
  // AlphaNonpremultiplied and about (128, 0, 0, 128) without it; the wrong flag gives wrong edge
  // colours.
  NSBitmapFormatAlphaFirst = 1 << 0,
  NSBitmapFormatAlphaNonpremultiplied = 1 << 1
};
typedef NS_ENUM(NSUInteger, NSBitmapImageFileType) {
  NSBitmapImageFileTypeTIFF,
  NSBitmapImageFileTypeBMP,
  NSBitmapImageFileTypeGIF,
  NSBitmapImageFileTypeJPEG,
  NSBitmapImageFileTypePNG
};
typedef NSString* NSBitmapImageRepPropertyKey;
typedef NSString* NSImageHintKey;

@interface NSImageRep : NSObject
@end

@interface NSBitmapImageRep : NSImageRep
- (instancetype)initWithBitmapDataPlanes:(unsigned char**)planes
                              pixelsWide:(NSInteger)width
                              pixelsHigh:(NSInteger)height
                           bitsPerSample:(NSInteger)bps
                         samplesPerPixel:(NSInteger)spp
                                hasAlpha:(BOOL)alpha
                                isPlanar:(BOOL)isPlanar
                          colorSpaceName:(NSColorSpaceName)colorSpaceName
                            bitmapFormat:(NSBitmapFormat)bitmapFormat
                             bytesPerRow:(NSInteger)rBytes
                            bitsPerPixel:(NSInteger)pBits;
- (instancetype)initWithCGImage:(CGImageRef)cgImage;
// If the planes argument was NULL, the object allocates this buffer and owns it. Rows are
// bytesPerRow apart: 32 RGBA pixels at 8 bits take 128 bytes, so 32 rows take 4096.
@property(readonly) unsigned char* bitmapData;
- (NSData*)representationUsingType:(NSBitmapImageFileType)storageType
                        properties:(NSDictionary<NSBitmapImageRepPropertyKey, id>*)properties;
@end

@interface NSImage : NSObject
- (instancetype)initWithSize:(NSSize)size;
// In points, separate from the pixel size of a representation: 32 pixels shown at size 16 give a
// 2x image.
@property NSSize size;
- (void)addRepresentation:(NSImageRep*)imageRep;
- (CGImageRef)CGImageForProposedRect:(NSRect*)proposedDestRect
                             context:(NSGraphicsContext*)referenceContext
                               hints:(NSDictionary<NSImageHintKey, id>*)hints;
@end

typedef NSString* NSPasteboardReadingOptionKey;
extern "C" NSPasteboardReadingOptionKey const NSPasteboardURLReadingFileURLsOnlyKey;

@interface NSPasteboard : NSObject
- (NSArray*)readObjectsForClasses:(NSArray<Class>*)classArray
                          options:(NSDictionary<NSPasteboardReadingOptionKey, id>*)options;
@end

typedef NSInteger NSModalResponse;
static const NSModalResponse NSModalResponseOK = 1;
static const NSModalResponse NSModalResponseCancel = 0;
// Buttons are numbered in the order they were added, so the response minus 1000 is the index into
// buttons.
static const NSModalResponse NSAlertFirstButtonReturn = 1000;
static const NSModalResponse NSAlertSecondButtonReturn = 1001;
typedef NS_ENUM(NSUInteger, NSAlertStyle) {
  NSAlertStyleWarning = 0,
  NSAlertStyleInformational = 1,
  NSAlertStyleCritical = 2,
};

@interface NSTextField : NSControl
@property(copy) NSString* stringValue;
@end

@interface NSScrollView : NSView
@property(strong) __kindof NSView* documentView;
@property BOOL hasVerticalScroller;
@end

@interface NSTextView : NSView
@property(copy) NSString* string;
@property(getter=isEditable) BOOL editable;
@end

@interface NSProgressIndicator : NSView
@property(getter=isIndeterminate) BOOL indeterminate;
// The filled part is (doubleValue - minValue) / (maxValue - minValue): with limits 0 and 1, a
// value of 0.25 fills a quarter. An indeterminate bar does not show it.
@property double minValue;
@property double maxValue;
@property double doubleValue;
- (void)startAnimation:(id)sender;
@end

@interface NSAlert : NSObject
@property(readonly, strong) NSWindow* window;
@property(readonly, copy) NSArray<NSButton*>* buttons;
@property NSAlertStyle alertStyle;
@property(copy) NSString* messageText;
@property(copy) NSString* informativeText;
@property(strong) NSView* accessoryView;
- (NSButton*)addButtonWithTitle:(NSString*)title;
- (void)beginSheetModalForWindow:(NSWindow*)sheetWindow
               completionHandler:(void (^)(NSModalResponse returnCode))handler;
@end

@interface NSSavePanel : NSWindow
+ (NSSavePanel*)savePanel;
@property(copy) NSString* nameFieldStringValue;
@property(copy) NSURL* directoryURL;
// Meaningful once the completion handler has reported NSModalResponseOK.
@property(readonly, copy) NSURL* URL;
- (void)cancel:(id)sender;
- (void)beginSheetModalForWindow:(NSWindow*)window
               completionHandler:(void (^)(NSModalResponse result))handler;
@end

@interface NSOpenPanel : NSSavePanel
+ (NSOpenPanel*)openPanel;
@property BOOL canChooseFiles;
@property BOOL canChooseDirectories;
@property BOOL allowsMultipleSelection;
// Use this and not URL when allowsMultipleSelection is on, since URL holds a single choice.
@property(readonly) NSArray<NSURL*>* URLs;
@end
