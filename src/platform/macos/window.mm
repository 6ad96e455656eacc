// The window: an NSWindow with the web view filling its content view, and the window events
// from its delegate. Sizes and positions in events are points; `scale_factor` (the backing
// scale factor) turns them into physical pixels.
#include <utility>

#include "platform/macos/internal.hpp"
#include "platform/macos_rules.hpp"

using mirel::platform::macos::MacWindowImpl;

// A borderless NSWindow (decorations off) never becomes the key or main window, so a page in it
// could not be typed into; this window class always can.
@interface MirelWindow : NSWindow
@end

@implementation MirelWindow

- (BOOL)canBecomeKeyWindow {
  return YES;
}

- (BOOL)canBecomeMainWindow {
  return YES;
}

@end

@implementation MirelWindowDelegate

- (BOOL)windowShouldClose:(NSWindow*)sender {
  (void)sender;
  return self.owner ? self.owner->should_close() : YES;
}

- (void)windowWillClose:(NSNotification*)notification {
  (void)notification;
  MacWindowImpl* owner = self.owner;
  self.owner = nullptr;
  if (owner) owner->will_close();  // may delete nothing yet: deletion waits for a later turn
}

- (void)windowDidResize:(NSNotification*)notification {
  (void)notification;
  if (!self.owner) return;
  self.owner->emit(
      {.kind = mirel::platform::WindowEventKind::Resized, .size = self.owner->inner_size()});
}

- (void)windowDidMove:(NSNotification*)notification {
  NSWindow* window = notification.object;
  if (!self.owner || !window) return;
  const double primary = NSScreen.screens.count ? NSScreen.screens[0].frame.size.height : 0;
  const NSRect frame = window.frame;
  const mirel::platform::Rect top_left = mirel::platform::macos::flip_rect(
      {{frame.origin.x, frame.origin.y}, {frame.size.width, frame.size.height}}, primary);
  self.owner->moved(top_left.position);
}

- (void)windowDidBecomeKey:(NSNotification*)notification {
  (void)notification;
  if (!self.owner) return;
  self.owner->emit({.kind = mirel::platform::WindowEventKind::Focused, .focused = true});
  self.owner->app().refresh_main_menu(false);  // a window with a menu of its own shows it
}

- (void)windowDidResignKey:(NSNotification*)notification {
  (void)notification;
  if (!self.owner) return;
  self.owner->emit({.kind = mirel::platform::WindowEventKind::Focused, .focused = false});
  // A window with a menu of its own no longer shows it; the next key window, if any, shows its.
  self.owner->app().refresh_main_menu(false);
}

- (void)windowDidChangeBackingProperties:(NSNotification*)notification {
  NSNumber* old_scale = notification.userInfo[NSBackingPropertyOldScaleFactorKey];
  if (!self.owner) return;
  if (old_scale && old_scale.doubleValue == self.owner->scale()) return;
  self.owner->emit(
      {.kind = mirel::platform::WindowEventKind::ScaleChanged, .size = self.owner->inner_size()});
}

@end

@implementation MirelContentView

// AppKit tells views, not windows, when the light or dark appearance changes.
- (void)viewDidChangeEffectiveAppearance {
  [super viewDidChangeEffectiveAppearance];
  if (self.owner) self.owner->theme_may_have_changed();
}

@end

namespace mirel::platform::macos {
namespace {

double primary_screen_height() {
  NSArray<NSScreen*>* screens = NSScreen.screens;
  return screens.count ? screens[0].frame.size.height : 0;
}

// The first window goes where AppKit centres windows (a little above the middle of the screen);
// each later one cascades from the last, as document windows do.
void place_by_system(NSWindow* window) {
  static NSPoint cascade = NSZeroPoint;
  if (NSEqualPoints(cascade, NSZeroPoint)) {
    [window center];
    const NSRect frame = window.frame;
    cascade = NSMakePoint(frame.origin.x, frame.origin.y + frame.size.height);
  }
  cascade = [window cascadeTopLeftFromPoint:cascade];
}

}  // namespace

MacWindowImpl::MacWindowImpl(MacApp& app, WindowSpec spec) : app_(app), spec_(std::move(spec)) {
  const NSRect content = NSMakeRect(0, 0, spec_.size.width, spec_.size.height);
  window_ = [[MirelWindow alloc] initWithContentRect:content
                                           styleMask:(NSWindowStyleMask)window_style_mask(spec_)
                                             backing:NSBackingStoreBuffered
                                               defer:NO];
  // ARC owns the window: AppKit must not release it once more when it closes.
  window_.releasedWhenClosed = NO;
  window_.title = ns_string(spec_.title);
  window_.restorable = NO;
  window_.tabbingMode = NSWindowTabbingModeDisallowed;
  if (spec_.min_size) {
    window_.contentMinSize = NSMakeSize(spec_.min_size->width, spec_.min_size->height);
  }
  if (spec_.max_size) {
    window_.contentMaxSize = NSMakeSize(spec_.max_size->width, spec_.max_size->height);
  }
  if (!spec_.maximizable) [window_ standardWindowButton:NSWindowZoomButton].enabled = NO;
  if (spec_.always_on_top) window_.level = NSFloatingWindowLevel;
  // Without a theme of its own the window follows the system's appearance (appearance nil).
  if (spec_.theme) {
    window_.appearance =
        [NSAppearance appearanceNamed:*spec_.theme == Theme::Dark ? NSAppearanceNameDarkAqua
                                                                  : NSAppearanceNameAqua];
  }
  if (spec_.center) {
    [window_ center];
  } else if (spec_.position) {
    const Position top_left = flip_point(*spec_.position, primary_screen_height());
    [window_ setFrameTopLeftPoint:NSMakePoint(top_left.x, top_left.y)];
  } else {
    place_by_system(window_);
  }
  MirelContentView* view = [[MirelContentView alloc] initWithFrame:content];
  view.owner = this;
  window_.contentView = view;
  delegate_ = [[MirelWindowDelegate alloc] init];
  delegate_.owner = this;
  window_.delegate = delegate_;
}

MacWindowImpl::~MacWindowImpl() {
  delegate_.owner = nullptr;
  static_cast<MirelContentView*>(window_.contentView).owner = nullptr;
  window_.delegate = nil;
  if (!closed_) [window_ close];
}

void MacWindowImpl::attach_webview(std::unique_ptr<MacWebViewImpl> webview) {
  webview_ = std::move(webview);
  WKWebView* view = webview_->native();
  view.frame = window_.contentView.bounds;
  view.autoresizingMask = NSViewWidthSizable | NSViewHeightSizable;
  [window_.contentView addSubview:view];
}

void MacWindowImpl::show() {
  last_theme_ = theme();
  if (!spec_.visible) return;
  if (spec_.focus) {
    [window_ makeKeyAndOrderFront:nil];
    [window_ makeFirstResponder:webview_->native()];
  } else {
    [window_ orderFront:nil];
  }
  if (spec_.maximized && !window_.zoomed) [window_ zoom:nil];
  if (spec_.fullscreen) [window_ toggleFullScreen:nil];
}

bool MacWindowImpl::should_close() {
  // Asked first: a page that decides the closing itself still hears of the request.
  const bool keep_open = spec_.keep_open_on_close && spec_.keep_open_on_close();
  emit(WindowEvent{.kind = WindowEventKind::CloseRequested});
  return !keep_open;
}

void MacWindowImpl::will_close() {
  // The window object stays ours until this object goes: AppKit is still inside -close.
  static_cast<MirelContentView*>(window_.contentView).owner = nullptr;
  window_.delegate = nil;
  closed_ = true;
  app_.window_closed(this);
}

std::string MacWindowImpl::title() const {
  return live() ? std_string(live().title) : "";
}

void MacWindowImpl::set_title(const std::string& title) {
  if (live()) live().title = ns_string(title);
}

// As the close button: the close request may be refused.
void MacWindowImpl::close() {
  if (!live()) return;
  if (should_close() && live()) [live() close];
}

void MacWindowImpl::minimize() {
  if (live()) [live() miniaturize:nil];
}

void MacWindowImpl::toggle_maximize() {
  if (live()) [live() zoom:nil];
}

void MacWindowImpl::toggle_fullscreen() {
  if (live()) [live() toggleFullScreen:nil];
}

bool MacWindowImpl::is_visible() const {
  return live() && live().visible;
}

Size MacWindowImpl::inner_size() const {
  if (!live()) return spec_.size;
  const NSSize size = [live() contentRectForFrameRect:live().frame].size;
  return {size.width, size.height};
}

// As the GTK backend does: the top-left corner stays (setContentSize: would keep the bottom-left
// one, moving the top edge without a Moved event).
void MacWindowImpl::set_inner_size(Size size) {
  if (!live()) return;
  const NSRect frame = live().frame;
  const NSSize wanted =
      [live() frameRectForContentRect:NSMakeRect(0, 0, size.width, size.height)].size;
  const Rect next = frame_keeping_top_left(
      {{frame.origin.x, frame.origin.y}, {frame.size.width, frame.size.height}},
      {wanted.width, wanted.height});
  [live() setFrame:NSMakeRect(next.position.x, next.position.y, next.size.width, next.size.height)
           display:YES];
}

// AppKit reports a move of its bottom-left origin; the program's position is the top-left one,
// which a resize from the top may leave where it was.
void MacWindowImpl::moved(Position top_left) {
  if (last_position_ && last_position_->x == top_left.x && last_position_->y == top_left.y) return;
  last_position_ = top_left;
  emit({.kind = WindowEventKind::Moved, .position = top_left});
}

void MacWindowImpl::set_position(Position position) {
  if (!live()) return;
  const Position top_left = flip_point(position, primary_screen_height());
  [live() setFrameTopLeftPoint:NSMakePoint(top_left.x, top_left.y)];
}

void MacWindowImpl::save_screenshot(std::string path, std::function<void(Result<void>)> done) {
  // The menu bar is the screen's, not the window's: the content is the web view.
  if (!live() || !webview_) {
    if (done) done(fail("the window is gone"));
    return;
  }
  webview_->save_snapshot(std::move(path), std::move(done));
}

void MacWindowImpl::emit(WindowEvent event) const {
  if (!spec_.on_event) return;
  event.scale_factor = scale();
  spec_.on_event(event);
}

double MacWindowImpl::scale() const {
  if (!live()) return 1;
  const double factor = live().backingScaleFactor;
  return factor > 0 ? factor : 1;
}

Theme MacWindowImpl::theme() const {
  NSAppearance* appearance = live() ? live().effectiveAppearance : NSApp.effectiveAppearance;
  NSAppearanceName best = [appearance
      bestMatchFromAppearancesWithNames:@[ NSAppearanceNameAqua, NSAppearanceNameDarkAqua ]];
  return [best isEqualToString:NSAppearanceNameDarkAqua] ? Theme::Dark : Theme::Light;
}

// Views hear of every appearance change, also of ones that leave light or dark as it was.
void MacWindowImpl::theme_may_have_changed() {
  const Theme now = theme();
  if (last_theme_ == now) return;
  last_theme_ = now;
  emit(WindowEvent{.kind = WindowEventKind::ThemeChanged, .theme = now});
}

}  // namespace mirel::platform::macos
