// The web view: a WKWebView on the default persistent data store with the bridge's scripts at
// document start, the custom schemes, the "ipc" message handler in the bridge's content world,
// file drags reported as drag events (a drop never loads the dragged file), downloads through
// the shell's decision, and no error page of the engine's own.
#include <utility>

#include "platform/ipc_envelope.hpp"
#include "platform/macos/internal.hpp"
#include "platform/macos/ipc_scripts.hpp"

using mirel::platform::macos::MacWebViewImpl;

// Navigation and script messages of one web view.
@interface MirelWebViewDelegate : NSObject <WKNavigationDelegate, WKScriptMessageHandler>
@property(nonatomic, assign) MacWebViewImpl* owner;  // cleared before the web view object goes
@end

// The web view with file drags reported before the engine handles them, and the zoom keys.
@interface MirelWebView : WKWebView
@property(nonatomic, assign) MacWebViewImpl* owner;
@end

namespace mirel::platform::macos {
namespace {

WKContentWorld* world_named(const std::string& name) {
  return name.empty() ? WKContentWorld.pageWorld : [WKContentWorld worldWithName:ns_string(name)];
}

WKUserScript* document_start_script(std::string_view source, bool main_frame_only,
                                    WKContentWorld* world) {
  return [[WKUserScript alloc] initWithSource:ns_string(source)
                                injectionTime:WKUserScriptInjectionTimeAtDocumentStart
                             forMainFrameOnly:main_frame_only
                               inContentWorld:world];
}

Position drag_position(NSView* view, id<NSDraggingInfo> info) {
  const NSPoint p = [view convertPoint:info.draggingLocation fromView:nil];
  const double y = view.isFlipped ? p.y : view.bounds.size.height - p.y;
  return {p.x, y};
}

// The dragged files' paths, and every address the drag offers (which WebKit would load).
std::pair<std::vector<std::string>, std::vector<std::string>> dragged(id<NSDraggingInfo> info) {
  std::vector<std::string> paths;
  std::vector<std::string> uris;
  NSArray* urls = [info.draggingPasteboard readObjectsForClasses:@[ NSURL.class ] options:@{}];
  for (NSURL* url in urls) {
    if (url.absoluteString) uris.push_back(std_string(url.absoluteString));
    if (url.fileURL && url.path) paths.push_back(std_string(url.path));
  }
  return {std::move(paths), std::move(uris)};
}

// A response the page asked to save, or one the engine cannot show.
bool is_download(WKNavigationResponse* navigation) {
  if (!navigation.canShowMIMEType) return true;
  if (![navigation.response isKindOfClass:NSHTTPURLResponse.class]) return false;
  NSString* disposition = [static_cast<NSHTTPURLResponse*>(navigation.response)
      valueForHTTPHeaderField:@"Content-Disposition"];
  return disposition && [[disposition lowercaseString] hasPrefix:@"attachment"];
}

}  // namespace
}  // namespace mirel::platform::macos

using mirel::platform::DragDropEvent;
using mirel::platform::DragDropKind;

@implementation MirelWebViewDelegate

// The spec decides each navigation of the main frame (a drop's load of a dragged file, for one);
// a download link becomes a download.
- (void)webView:(WKWebView*)webView
    decidePolicyForNavigationAction:(WKNavigationAction*)action
                    decisionHandler:(void (^)(WKNavigationActionPolicy))decisionHandler {
  (void)webView;
  const auto* owner = self.owner;
  if (owner && action.targetFrame.mainFrame && owner->spec().may_navigate &&
      !owner->spec().may_navigate(
          mirel::platform::macos::std_string(action.request.URL.absoluteString))) {
    decisionHandler(WKNavigationActionPolicyCancel);
    return;
  }
  if (@available(macOS 11.3, *)) {
    if (action.shouldPerformDownload) {
      decisionHandler(WKNavigationActionPolicyDownload);
      return;
    }
  }
  decisionHandler(WKNavigationActionPolicyAllow);
}

- (void)webView:(WKWebView*)webView
    decidePolicyForNavigationResponse:(WKNavigationResponse*)response
                      decisionHandler:(void (^)(WKNavigationResponsePolicy))decisionHandler {
  (void)webView;
  if (@available(macOS 11.3, *)) {
    if (mirel::platform::macos::is_download(response)) {
      decisionHandler(WKNavigationResponsePolicyDownload);
      return;
    }
  }
  decisionHandler(WKNavigationResponsePolicyAllow);
}

- (void)webView:(WKWebView*)webView
     navigationAction:(WKNavigationAction*)action
    didBecomeDownload:(WKDownload*)download API_AVAILABLE(macos(11.3)) {
  (void)webView;
  (void)action;
  if (self.owner) {
    self.owner->adopt_download(download);
  } else {
    [download cancel:nil];
  }
}

- (void)webView:(WKWebView*)webView
    navigationResponse:(WKNavigationResponse*)response
     didBecomeDownload:(WKDownload*)download API_AVAILABLE(macos(11.3)) {
  (void)webView;
  (void)response;
  if (self.owner) {
    self.owner->adopt_download(download);
  } else {
    [download cancel:nil];
  }
}

// The main frame's new document: what belonged to the one before it ends here, whether or not the
// new one ever calls. WKNavigationDelegate reports main-frame navigations only; moves within a
// document (fragments, history state) commit nothing.
- (void)webView:(WKWebView*)webView didCommitNavigation:(WKNavigation*)navigation {
  (void)webView;
  (void)navigation;
  if (self.owner && self.owner->spec().on_document_committed) {
    self.owner->spec().on_document_committed();
  }
}

- (void)webView:(WKWebView*)webView didFinishNavigation:(WKNavigation*)navigation {
  (void)webView;
  (void)navigation;
  if (self.owner && self.owner->spec().on_load_finished) self.owner->spec().on_load_finished();
}

// The web content process ended under the view (a crash, or the system ending it for its
// memory): the shell's rule decides whether the page is loaded again.
- (void)webViewWebContentProcessDidTerminate:(WKWebView*)webView {
  if (self.owner && self.owner->spec().on_web_process_ended &&
      self.owner->spec().on_web_process_ended()) {
    [webView reload];
  }
}

// A page that cannot be reached leaves the view as it was: WKWebView shows no error page of its
// own, and nothing is loaded in its place.
- (void)webView:(WKWebView*)webView
    didFailProvisionalNavigation:(WKNavigation*)navigation
                       withError:(NSError*)error {
  (void)webView;
  (void)navigation;
  (void)error;
}

- (void)webView:(WKWebView*)webView
    didFailNavigation:(WKNavigation*)navigation
            withError:(NSError*)error {
  (void)webView;
  (void)navigation;
  (void)error;
}

- (void)userContentController:(WKUserContentController*)controller
      didReceiveScriptMessage:(WKScriptMessage*)message {
  (void)controller;
  if (!self.owner || !self.owner->spec().ipc_handler) return;
  std::string envelope;
  if ([message.body isKindOfClass:NSString.class]) {
    envelope = mirel::platform::macos::std_string(static_cast<NSString*>(message.body));
  }
  self.owner->spec().ipc_handler(
      mirel::platform::unwrap_ipc_envelope(envelope, self.owner->label()));
}

@end

@implementation MirelWebView

- (void)emit:(DragDropEvent)event {
  if (self.owner && self.owner->spec().on_drag_drop) self.owner->spec().on_drag_drop(event);
}

- (NSDragOperation)draggingEntered:(id<NSDraggingInfo>)info {
  auto [paths, uris] = mirel::platform::macos::dragged(info);
  [self emit:DragDropEvent{.kind = DragDropKind::Enter,
                           .paths = std::move(paths),
                           .position = mirel::platform::macos::drag_position(self, info),
                           .uris = std::move(uris)}];
  return [super draggingEntered:info];
}

- (NSDragOperation)draggingUpdated:(id<NSDraggingInfo>)info {
  [self emit:DragDropEvent{.kind = DragDropKind::Over,
                           .position = mirel::platform::macos::drag_position(self, info)}];
  return [super draggingUpdated:info];
}

- (void)draggingExited:(id<NSDraggingInfo>)info {
  [self emit:DragDropEvent{.kind = DragDropKind::Leave}];
  [super draggingExited:info];
}

// The drop that the page does not take makes WebKit load the dragged address: the web view's
// navigation check, which heard the addresses here first, refuses it.
- (BOOL)performDragOperation:(id<NSDraggingInfo>)info {
  auto [paths, uris] = mirel::platform::macos::dragged(info);
  [self emit:DragDropEvent{.kind = DragDropKind::Drop,
                           .paths = std::move(paths),
                           .position = mirel::platform::macos::drag_position(self, info),
                           .uris = std::move(uris)}];
  return [super performDragOperation:info];
}

// Command-plus, Command-minus and Command-0 zoom the page when the web view asks for it, and only
// when the page leaves the key alone, as on GTK: WebKit takes a key equivalent for the page first
// (and answers YES); one that the page did not handle comes back here, and then WebKit's own
// answer is NO.
- (BOOL)performKeyEquivalent:(NSEvent*)event {
  if ([super performKeyEquivalent:event]) return YES;
  const bool command = (event.modifierFlags & NSEventModifierFlagDeviceIndependentFlagsMask) ==
                       NSEventModifierFlagCommand;
  if (self.owner && self.owner->spec().zoom_hotkeys && command) {
    NSString* key = event.charactersIgnoringModifiers;
    if ([key isEqualToString:@"="] || [key isEqualToString:@"+"]) {
      self.pageZoom = self.pageZoom * 1.1;
      return YES;
    }
    if ([key isEqualToString:@"-"]) {
      self.pageZoom = self.pageZoom / 1.1;
      return YES;
    }
    if ([key isEqualToString:@"0"]) {
      self.pageZoom = 1.0;
      return YES;
    }
  }
  return NO;
}

@end

namespace mirel::platform::macos {

MacWebViewImpl::MacWebViewImpl(WKWebView* view, WebViewSpec spec, id delegate, id ui_delegate)
    : view_(view), delegate_(delegate), ui_delegate_(ui_delegate), spec_(std::move(spec)) {
  static_cast<MirelWebViewDelegate*>(delegate_).owner = this;
  static_cast<MirelWebView*>(view_).owner = this;
}

MacWebViewImpl::~MacWebViewImpl() {
  end_downloads();
  static_cast<MirelWebViewDelegate*>(delegate_).owner = nullptr;
  static_cast<MirelWebView*>(view_).owner = nullptr;
  [view_ stopLoading];
  view_.navigationDelegate = nil;
  if (view_.UIDelegate == ui_delegate_) view_.UIDelegate = nil;
  // The controller holds its message handlers strongly: let go of ours.
  [view_.configuration.userContentController removeAllScriptMessageHandlers];
  [view_ removeFromSuperview];
}

void MacWebViewImpl::evaluate_script(std::string source, ScriptWorld world) {
  [view_ evaluateJavaScript:ns_string(source)
                    inFrame:nil
             inContentWorld:world == ScriptWorld::Bridge ? world_named(kIpcScriptWorld)
                                                         : WKContentWorld.pageWorld
          completionHandler:nil];
}

void MacWebViewImpl::evaluate_script_for_text(std::string source,
                                              std::function<void(Result<std::string>)> done) {
  // The expression's value as String() gives it; the line break lets a trailing comment end.
  NSString* script = ns_string("String((" + source + "\n))");
  __block std::function<void(Result<std::string>)> callback = std::move(done);
  [view_ evaluateJavaScript:script
                    inFrame:nil
             inContentWorld:WKContentWorld.pageWorld
          completionHandler:^(id value, NSError* error) {
            if (!callback) return;
            if (error) {
              callback(fail(std_string(error.localizedDescription)));
            } else if ([value isKindOfClass:NSString.class]) {
              callback(std_string(static_cast<NSString*>(value)));
            } else {
              callback(fail("no value"));
            }
          }];
}

std::string MacWebViewImpl::url() const {
  return std_string(view_.URL.absoluteString);
}

void MacWebViewImpl::execute_editing_command(const std::string& command) {
  static const std::pair<const char*, SEL> kCommands[] = {
      {"Undo", @selector(undo:)},   {"Redo", @selector(redo:)},
      {"Cut", @selector(cut:)},     {"Copy", @selector(copy:)},
      {"Paste", @selector(paste:)}, {"SelectAll", @selector(selectAll:)},
  };
  for (const auto& [name, action] : kCommands) {
    // Up the responder chain from the web view: the focused field inside the page first.
    if (command == name) [view_ tryToPerform:action with:nil];
  }
}

void MacWebViewImpl::save_snapshot(std::string path, std::function<void(Result<void>)> done) {
  NSString* file = ns_string(path);
  __block std::function<void(Result<void>)> callback = std::move(done);
  [view_
      takeSnapshotWithConfiguration:nil
                  completionHandler:^(NSImage* image, NSError* error) {
                    Result<void> outcome;
                    CGImageRef cg =
                        image ? [image CGImageForProposedRect:nil context:nil hints:nil] : nullptr;
                    if (!cg) {
                      outcome =
                          fail(error ? std_string(error.localizedDescription) : "snapshot failed");
                    } else {
                      NSBitmapImageRep* bitmap = [[NSBitmapImageRep alloc] initWithCGImage:cg];
                      NSData* png = [bitmap representationUsingType:NSBitmapImageFileTypePNG
                                                         properties:@{}];
                      NSError* write_error = nil;
                      if (!png || ![png writeToFile:file
                                            options:NSDataWritingAtomic
                                              error:&write_error]) {
                        outcome = fail(write_error ? std_string(write_error.localizedDescription)
                                                   : "cannot write the snapshot");
                      }
                    }
                    if (callback) callback(std::move(outcome));
                  }];
}

const SchemeHandler* MacWebViewImpl::scheme_handler(const std::string& scheme) const {
  for (const auto& [name, handler] : spec_.schemes) {
    if (name == scheme) return &handler;
  }
  return nullptr;
}

Result<std::unique_ptr<MacWebViewImpl>> make_webview(MacApp& app, WebViewSpec spec, NSRect frame) {
  WKWebViewConfiguration* configuration = [[WKWebViewConfiguration alloc] init];
  configuration.websiteDataStore = app.data_store(spec.data_store);
  for (const auto& [scheme, handler] : spec.schemes) {
    NSString* name = ns_string(scheme);
    // WebKit raises an exception for a scheme it handles itself (http, https, file, ...).
    if ([WKWebView handlesURLScheme:name]) {
      return fail("the scheme `" + scheme + "` is the web engine's own");
    }
    [configuration setURLSchemeHandler:app.scheme_handler_object() forURLScheme:name];
  }

  MirelWebViewDelegate* delegate = [[MirelWebViewDelegate alloc] init];
  WKUserContentController* controller = configuration.userContentController;
  if (spec.ipc_handler) {
    WKContentWorld* bridge = world_named(kIpcScriptWorld);
    // The forwarder first, in the bridge's world, then `window.ipc` in the page's world.
    [controller addUserScript:document_start_script(js::ipc_forwarder, true, bridge)];
    [controller addUserScript:document_start_script(js::ipc_layer, true, WKContentWorld.pageWorld)];
    [controller addScriptMessageHandler:delegate contentWorld:bridge name:@"ipc"];
  }
  for (const auto& script : spec.scripts) {
    [controller addUserScript:document_start_script(script.source, script.main_frame_only,
                                                    world_named(script.world))];
  }

  MirelWebView* view = [[MirelWebView alloc] initWithFrame:frame configuration:configuration];
  view.navigationDelegate = delegate;
  id ui_delegate = make_ui_delegate();
  view.UIDelegate = ui_delegate;
  view.allowsBackForwardNavigationGestures = NO;
  if (spec.user_agent) view.customUserAgent = ns_string(*spec.user_agent);
  if (@available(macOS 13.3, *)) {
    view.inspectable = spec.devtools;
  }
  if (!spec.drag_drop) [view unregisterDraggedTypes];
  return std::make_unique<MacWebViewImpl>(view, std::move(spec), delegate, ui_delegate);
}

}  // namespace mirel::platform::macos
