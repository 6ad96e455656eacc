// The application and its run loop: NSApplication with a delegate of our own, the run events,
// and main-thread posting through the main dispatch queue in the order of the posts.
#include <algorithm>
#include <utility>

#include "base/utf8.hpp"
#include "platform/macos/backend.hpp"
#include "platform/macos/internal.hpp"
#include "platform/macos_rules.hpp"

using mirel::platform::macos::MacApp;

// Launch, reopen and termination, as AppKit reports them.
@interface MirelAppDelegate : NSObject <NSApplicationDelegate>
@property(nonatomic, assign) MacApp* owner;  // cleared before the application object goes
@end

@implementation MirelAppDelegate

- (void)applicationDidFinishLaunching:(NSNotification*)notification {
  (void)notification;
  // A program started from a terminal is not yet a regular, frontmost application.
  [NSApp activateIgnoringOtherApps:YES];
  if (self.owner) self.owner->launched(false);
}

- (BOOL)applicationShouldHandleReopen:(NSApplication*)sender hasVisibleWindows:(BOOL)visible {
  (void)sender;
  if (self.owner) self.owner->launched(visible);
  return YES;
}

- (NSApplicationTerminateReply)applicationShouldTerminate:(NSApplication*)sender {
  (void)sender;
  // Cancelling would cancel a logout, restart or shutdown with it. The answer comes once the
  // exit sequence has run (Exiting delivered, windows closed), from a task AppKit runs while it
  // waits; then AppKit ends the process from inside -terminate:, and -run never returns.
  if (!self.owner) return NSTerminateNow;
  self.owner->terminate_requested();
  return NSTerminateLater;
}

- (BOOL)applicationShouldTerminateAfterLastWindowClosed:(NSApplication*)sender {
  (void)sender;
  return NO;  // the run lifecycle decides (ExitRequested, which a handler may prevent)
}

- (BOOL)applicationSupportsSecureRestorableState:(NSApplication*)app {
  (void)app;
  return YES;
}

@end

namespace mirel::platform::macos {

void run_on_main_loop(CFRunLoopMode mode, void (^block)(void)) {
  CFRunLoopRef loop = CFRunLoopGetMain();
  CFRunLoopPerformBlock(loop, mode, block);
  CFRunLoopWakeUp(loop);
}

NSString* ns_string(std::string_view text) {
  NSString* out = [[NSString alloc] initWithBytes:text.data()
                                           length:text.size()
                                         encoding:NSUTF8StringEncoding];
  return out ? out : @"";
}

// Through UTF-16: UTF8String is NULL for a text holding an unpaired surrogate (which a page's
// message may), and the whole text would be lost; here only that code unit becomes U+FFFD.
std::string std_string(NSString* text) {
  if (!text) return "";
  std::u16string units(text.length, u'\0');
  [text getCharacters:reinterpret_cast<unichar*>(units.data()) range:NSMakeRange(0, text.length)];
  return utf16_to_utf8(units);
}

MacApp::MacApp(AppSpec spec) : spec_(std::move(spec)) {
  MirelAppDelegate* delegate = [[MirelAppDelegate alloc] init];
  delegate.owner = this;
  delegate_ = delegate;
  NSApp.delegate = delegate;
  scheme_handler_ = make_scheme_handler(*this);
}

MacApp::~MacApp() {
  static_cast<MirelAppDelegate*>(delegate_).owner = nullptr;
  windows_.clear();
  closed_->clear();
  NSApp.delegate = nil;
}

bool MacApp::is_main_thread() const {
  return [NSThread isMainThread];
}

void MacApp::post(Task task) {
  if (*loop_ended_) return;
  if (!queue_->push(std::move(task))) return;
  // The block holds the queue, not the application: it may run after the application is gone.
  std::shared_ptr<TaskQueue> queue = queue_;
  std::shared_ptr<std::atomic<bool>> ended = loop_ended_;
  // In every common mode: posted work runs while a menu tracks or a modal panel waits too.
  run_on_main_loop(kCFRunLoopCommonModes, ^{
    if (*ended) {
      queue->clear();
      return;
    }
    queue->drain();
  });
}

Result<Window*> MacApp::create_window(WindowSpec window_spec, WebViewSpec webview_spec) {
  if (find_window(window_spec.label) || find_webview(window_spec.label)) {
    return fail("a window with label `" + window_spec.label + "` already exists");
  }
  if (webview_spec.label != window_spec.label && find_webview(webview_spec.label)) {
    return fail("a webview with label `" + webview_spec.label + "` already exists");
  }
  auto window = std::make_unique<MacWindowImpl>(*this, std::move(window_spec));
  const NSRect frame = window->native().contentView.bounds;
  auto webview = make_webview(*this, std::move(webview_spec), frame);
  if (!webview) return std::unexpected(webview.error());  // the window closes with `window`
  window->attach_webview(std::move(*webview));
  auto* raw = window.get();
  windows_.push_back(std::move(window));
  raw->show();
  auto& view = static_cast<MacWebViewImpl&>(raw->webview());
  NSURL* url = [NSURL URLWithString:ns_string(view.spec().url)];
  if (url) [view.native() loadRequest:[NSURLRequest requestWithURL:url]];
  refresh_main_menu(false);
  return raw;
}

Window* MacApp::find_window(std::string_view label) {
  for (auto& w : windows_) {
    if (w->label() == label) return w.get();
  }
  return nullptr;
}

WebView* MacApp::find_webview(std::string_view label) {
  for (auto& w : windows_) {
    if (w->webview().label() == label) return &w->webview();
  }
  return nullptr;
}

std::vector<Window*> MacApp::windows() {
  std::vector<Window*> out;
  for (auto& w : windows_) out.push_back(w.get());
  return out;
}

MacWindowImpl* MacApp::find_native(NSWindow* window) {
  for (auto& w : windows_) {
    if (w->native() == window) return w.get();
  }
  return nullptr;
}

void MacApp::window_closed(MacWindowImpl* window) {
  auto it = std::find_if(windows_.begin(), windows_.end(),
                         [&](const auto& w) { return w.get() == window; });
  if (it == windows_.end()) return;
  std::unique_ptr<MacWindowImpl> gone = std::move(*it);
  windows_.erase(it);
  gone->emit(WindowEvent{.kind = WindowEventKind::Destroyed});
  // AppKit may still be inside the window's own -close: the object goes on a later turn (or
  // when the loop has ended, in run()).
  closed_->push_back(std::move(gone));
  std::shared_ptr<std::vector<std::unique_ptr<MacWindowImpl>>> closed = closed_;
  dispatch_async(dispatch_get_main_queue(), ^{
    closed->clear();
  });
  // The bar may have shown the closed window's own menu.
  if (!*loop_ended_) refresh_main_menu(false);
  if (windows_.empty() && lifecycle_) lifecycle_->last_window_closed();
}

void MacApp::launched(bool has_visible_windows) {
  if (lifecycle_) lifecycle_->launched(has_visible_windows);
}

void MacApp::terminate_requested() {
  // AppKit ends the process itself once answered: the loop is not stopped (a -stop: inside the
  // wait for the answer would end that wait instead).
  terminating_ = true;
  exit(0);  // later requests keep the first code
  // The main queue is served while AppKit waits for the answer (in its modal panel mode).
  std::shared_ptr<std::atomic<bool>> ended = loop_ended_;
  MacApp* self = this;
  dispatch_async(dispatch_get_main_queue(), ^{
    if (!*ended) self->finish_run();
    [NSApp replyToApplicationShouldTerminate:YES];
  });
}

int MacApp::finish_run() {
  if (run_finished_) return lifecycle_ ? lifecycle_->finish() : 0;
  run_finished_ = true;
  const int code = lifecycle_ ? lifecycle_->finish() : 0;
  *loop_ended_ = true;
  // Windows left open (Quit) close now, so their web content processes end with us.
  while (!windows_.empty()) {
    MacWindowImpl* last = windows_.back().get();
    NSWindow* native = last->native();
    if (native) {
      [native close];  // -windowWillClose: forgets it
    }
    if (!windows_.empty() && windows_.back().get() == last) windows_.pop_back();
  }
  closed_->clear();
  queue_->clear();
  return code;
}

int MacApp::run(RunEventHandler handler) {
  lifecycle_.emplace(std::move(handler), [this] {
    if (!running_ || terminating_) return;
    // A -stop: sent before -run has entered its loop (an exit asked for while Ready, which
    // -applicationDidFinishLaunching: delivers) is forgotten, and the lifecycle, exiting, would
    // take no later request: the stop is sent from a task of the loop itself.
    std::shared_ptr<std::atomic<bool>> ended = loop_ended_;
    dispatch_async(dispatch_get_main_queue(), ^{
      if (*ended) return;
      [NSApp stop:nil];
      // -stop: takes effect after the next event: post one so the loop returns now.
      NSEvent* wake = [NSEvent otherEventWithType:NSEventTypeApplicationDefined
                                         location:NSZeroPoint
                                    modifierFlags:0
                                        timestamp:0
                                     windowNumber:0
                                          context:nil
                                          subtype:0
                                            data1:0
                                            data2:0];
      [NSApp postEvent:wake atStart:NO];
    });
  });
  running_ = true;
  [NSApp run];
  running_ = false;
  return finish_run();
}

void MacApp::exit(int code) {
  if (lifecycle_) lifecycle_->request_exit(code);
}

WKWebsiteDataStore* MacApp::data_store(const std::string& name) {
  // Persistent: cookies and storage survive a restart, as in Safari.
  if (name.empty()) return [WKWebsiteDataStore defaultDataStore];
  if (@available(macOS 14.0, *)) {
    const auto bytes = data_store_uuid(name);
    NSUUID* identifier = [[NSUUID alloc] initWithUUIDBytes:bytes.data()];
    return [WKWebsiteDataStore dataStoreForIdentifier:identifier];
  }
  return [WKWebsiteDataStore defaultDataStore];
}

Result<std::unique_ptr<Application>> make_application(const AppSpec& spec) {
  if (![NSThread isMainThread]) return fail("the application must be made on the main thread");
  [NSApplication sharedApplication];
  // A regular application: a Dock icon and a menu bar, even when started outside a bundle.
  [NSApp setActivationPolicy:NSApplicationActivationPolicyRegular];
  return std::unique_ptr<Application>(std::make_unique<MacApp>(spec));
}

}  // namespace mirel::platform::macos
