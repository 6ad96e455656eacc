// The custom schemes: one WKURLSchemeHandler serves every scheme of every web view and routes
// each request to the requesting view's handler. A task WebKit has stopped must not be
// answered (WebKit raises an exception), so the handler keeps the tasks still running.
#include <memory>
#include <optional>
#include <utility>

#include "platform/macos/internal.hpp"

using mirel::platform::macos::MacApp;

@interface MirelSchemeHandler : NSObject <WKURLSchemeHandler>
- (instancetype)initWithApp:(MacApp*)app;
- (void)finish:(id<WKURLSchemeTask>)task
      response:(std::optional<mirel::platform::SchemeResponse>)response;
@end

namespace mirel::platform::macos {
namespace {

// Shared by every copy of one responder. The last copy dropped without an answer fails the
// request, so the page never waits forever. Thread-safety: `answered` is atomic; the task and
// handler are touched on the main thread only.
struct Pending {
  MirelSchemeHandler* handler;  // strong
  id<WKURLSchemeTask> task;     // strong
  std::atomic<bool> answered{false};

  Pending(MirelSchemeHandler* h, id<WKURLSchemeTask> t) : handler(h), task(t) {}
  ~Pending() {
    if (answered.exchange(true)) return;
    MirelSchemeHandler* h = handler;
    id<WKURLSchemeTask> t = task;
    dispatch_async(dispatch_get_main_queue(), ^{
      [h finish:t response:std::nullopt];
    });
  }
};

// The request's body, read without blocking the main thread: in memory (HTTPBody) or from a
// stream (HTTPBodyStream, used for larger bodies and Blobs), read on a background queue.
void read_body(NSURLRequest* request, std::size_t limit, BodyReader done) {
  if (NSData* data = request.HTTPBody) {
    if (data.length > limit) {
      done(fail("request body is larger than " + std::to_string(limit) + " bytes"));
      return;
    }
    done(
        std::optional<std::string>(std::string(static_cast<const char*>(data.bytes), data.length)));
    return;
  }
  NSInputStream* stream = request.HTTPBodyStream;
  if (!stream) {
    done(std::optional<std::string>{});
    return;
  }
  __block BodyReader callback = std::move(done);
  dispatch_async(dispatch_get_global_queue(QOS_CLASS_USER_INITIATED, 0), ^{
    __block Result<std::optional<std::string>> outcome = std::optional<std::string>(std::string());
    [stream open];
    std::string body;
    uint8_t buffer[65536];
    for (;;) {
      const NSInteger n = [stream read:buffer maxLength:sizeof buffer];
      if (n == 0) break;
      if (n < 0) {
        NSError* error = stream.streamError;
        outcome = fail("failed to read the request body: " +
                       (error ? std_string(error.localizedDescription) : std::string("unknown")));
        break;
      }
      if (static_cast<std::size_t>(n) > limit - body.size()) {
        outcome = fail("request body is larger than " + std::to_string(limit) + " bytes");
        break;
      }
      body.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
    }
    [stream close];
    if (outcome) outcome = std::optional<std::string>(std::move(body));
    dispatch_async(dispatch_get_main_queue(), ^{
      callback(std::move(outcome));
    });
  });
}

}  // namespace
}  // namespace mirel::platform::macos

@implementation MirelSchemeHandler {
  MacApp* _app;
  NSHashTable* _running;  // the tasks started and not stopped
}

- (instancetype)initWithApp:(MacApp*)app {
  if ((self = [super init])) {
    _app = app;
    _running = [NSHashTable weakObjectsHashTable];
  }
  return self;
}

- (void)webView:(WKWebView*)webView startURLSchemeTask:(id<WKURLSchemeTask>)task {
  using namespace mirel::platform;
  using namespace mirel::platform::macos;
  [_running addObject:task];
  MacWebViewImpl* view = nullptr;
  for (Window* window : _app->windows()) {
    auto& candidate = static_cast<MacWebViewImpl&>(window->webview());
    if (candidate.native() == webView) view = &candidate;
  }
  NSURLRequest* request = task.request;
  const std::string scheme = std_string(request.URL.scheme.lowercaseString);
  const SchemeHandler* handler = view ? view->scheme_handler(scheme) : nullptr;
  if (!handler || !*handler) {
    [self finish:task response:std::nullopt];
    return;
  }
  SchemeRequest read;
  read.method = request.HTTPMethod ? std_string(request.HTTPMethod) : "GET";
  read.url = std_string(request.URL.absoluteString);
  // Foundation keeps the fields in a dictionary: their order is by name here.
  NSDictionary<NSString*, NSString*>* fields = request.allHTTPHeaderFields;
  NSArray<NSString*>* names = [fields.allKeys sortedArrayUsingSelector:@selector(compare:)];
  RequestHeaders::Builder headers;
  for (NSString* name in names) {
    const char* text = name.UTF8String;
    const char* value = fields[name].UTF8String;
    headers.add(text ? text : "", value ? value : "");
  }
  read.headers = std::move(headers).build();
  read.webview_label = view->label();
  read.window_origin = view->window_origin();
  read.read_body = [request](std::size_t limit, BodyReader done) {
    read_body(request, limit, std::move(done));
  };
  auto pending = std::make_shared<Pending>(self, task);
  (*handler)(std::move(read), [pending](SchemeResponse response) {
    if (pending->answered.exchange(true)) return;
    MirelSchemeHandler* h = pending->handler;
    id<WKURLSchemeTask> t = pending->task;
    __block std::optional<SchemeResponse> answer(std::move(response));
    dispatch_async(dispatch_get_main_queue(), ^{
      [h finish:t response:std::move(answer)];
    });
  });
}

- (void)webView:(WKWebView*)webView stopURLSchemeTask:(id<WKURLSchemeTask>)task {
  (void)webView;
  [_running removeObject:task];
}

// main thread
- (void)finish:(id<WKURLSchemeTask>)task
      response:(std::optional<mirel::platform::SchemeResponse>)response {
  using mirel::platform::macos::ns_string;
  if (![_running containsObject:task]) return;  // stopped by WebKit, or answered already
  [_running removeObject:task];
  if (!response) {
    [task didFailWithError:[NSError errorWithDomain:NSURLErrorDomain
                                               code:NSURLErrorCancelled
                                           userInfo:@{
                                             NSLocalizedDescriptionKey : @"request not answered"
                                           }]];
    return;
  }
  NSMutableDictionary<NSString*, NSString*>* fields = [NSMutableDictionary dictionary];
  response->for_each_header([fields](std::string_view name, std::string_view value) {
    NSString* key = ns_string(name);
    // A field given twice is one field with the values joined, as HTTP allows.
    NSString* before = fields[key];
    fields[key] =
        before ? [NSString stringWithFormat:@"%@, %@", before, ns_string(value)] : ns_string(value);
  });
  NSHTTPURLResponse* head = [[NSHTTPURLResponse alloc] initWithURL:task.request.URL
                                                        statusCode:response->status
                                                       HTTPVersion:@"HTTP/1.1"
                                                      headerFields:fields];
  [task didReceiveResponse:head];
  if (!response->body.empty()) {
    [task didReceiveData:[NSData dataWithBytes:response->body.data() length:response->body.size()]];
  }
  [task didFinish];
}

@end

namespace mirel::platform::macos {

id make_scheme_handler(MacApp& app) {
  return [[MirelSchemeHandler alloc] initWithApp:&app];
}

}  // namespace mirel::platform::macos
