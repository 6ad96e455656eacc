// Downloads and the save panel. WKWebView downloads nothing unless its delegate turns a
// navigation into a download; here the downloads a page starts become WKDownloads whose
// destination the web view's download handler decides (nothing is written before that), and a
// web view's downloads end with it.
#include <algorithm>
#include <memory>
#include <utility>

#include "platform/macos/internal.hpp"

using mirel::platform::DownloadListener;
using mirel::platform::macos::MacWebViewImpl;

// One download in progress: the listener hears its destination, its end and its failure once.
@interface MirelDownloadDelegate : NSObject <WKDownloadDelegate>
@property(nonatomic, assign) MacWebViewImpl* owner;  // cleared once it ended
@property(nonatomic, strong) WKDownload* download API_AVAILABLE(macos(11.3));
- (void)setListener:(std::shared_ptr<DownloadListener>)listener;
- (void)endAndCancel;
@end

@implementation MirelDownloadDelegate {
  std::shared_ptr<DownloadListener> _listener;
}

- (void)setListener:(std::shared_ptr<DownloadListener>)listener {
  _listener = std::move(listener);
}

// The listener once, and never again; the web view lets go of this delegate.
- (std::shared_ptr<DownloadListener>)takeListener {
  auto listener = std::move(_listener);
  _listener = nullptr;
  if (MacWebViewImpl* owner = self.owner) {
    self.owner = nullptr;
    owner->download_ended(self);
  }
  return listener;
}

- (void)download:(WKDownload*)download
    decideDestinationUsingResponse:(NSURLResponse*)response
                 suggestedFilename:(NSString*)suggestedFilename
                 completionHandler:(void (^)(NSURL* destination))completionHandler
    API_AVAILABLE(macos(11.3)) {
  (void)download;
  (void)response;
  if (!_listener) {
    completionHandler(nil);  // cancels: nothing is written
    return;
  }
  _listener->decide(
      mirel::platform::macos::std_string(suggestedFilename),
      [completionHandler](std::optional<std::string> path) {
        completionHandler(path ? [NSURL fileURLWithPath:mirel::platform::macos::ns_string(*path)]
                               : nil);
      });
}

- (void)downloadDidFinish:(WKDownload*)download API_AVAILABLE(macos(11.3)) {
  (void)download;
  if (auto listener = [self takeListener]) listener->finished();
}

- (void)download:(WKDownload*)download
    didFailWithError:(NSError*)error
          resumeData:(NSData*)resumeData API_AVAILABLE(macos(11.3)) {
  (void)download;
  (void)error;
  (void)resumeData;
  if (auto listener = [self takeListener]) listener->failed();
}

- (void)endAndCancel {
  auto listener = [self takeListener];
  if (@available(macOS 11.3, *)) {
    [self.download cancel:nil];
  }
  // Said now: WebKit's own failure may come after the process has ended.
  if (listener) listener->failed();
}

@end

namespace mirel::platform::macos {

void MacWebViewImpl::adopt_download(id download) {
  if (@available(macOS 11.3, *)) {
    WKDownload* wk = download;
    MirelDownloadDelegate* delegate = [[MirelDownloadDelegate alloc] init];
    std::shared_ptr<DownloadListener> listener;
    if (spec_.on_download) {
      listener = spec_.on_download(std_string(wk.originalRequest.URL.absoluteString));
    }
    delegate.download = wk;
    if (!listener) {
      [wk cancel:nil];
      return;
    }
    [delegate setListener:std::move(listener)];
    delegate.owner = this;
    wk.delegate = delegate;  // weak: the web view holds the delegate
    downloads_.push_back(delegate);
  }
}

void MacWebViewImpl::download_ended(id delegate) {
  downloads_.erase(std::remove(downloads_.begin(), downloads_.end(), delegate), downloads_.end());
}

void MacWebViewImpl::end_downloads() {
  for (id delegate : std::vector<id>(downloads_)) {
    [static_cast<MirelDownloadDelegate*>(delegate) endAndCancel];
  }
  downloads_.clear();
}

// NSSavePanel asks before an existing file is chosen.
void MacWindowImpl::choose_save_path(std::string suggested_name, SavePathAnswer done) {
  NSWindow* window = live();
  if (!window) {
    done(std::nullopt);
    return;
  }
  NSSavePanel* panel = [NSSavePanel savePanel];
  panel.nameFieldStringValue = ns_string(suggested_name);
  NSArray<NSURL*>* folders = [NSFileManager.defaultManager URLsForDirectory:NSDownloadsDirectory
                                                                  inDomains:NSUserDomainMask];
  if (folders.count > 0) panel.directoryURL = folders.firstObject;
  __block SavePathAnswer answer = std::move(done);
  // A sheet ends with its window, cancelled.
  [panel beginSheetModalForWindow:window
                completionHandler:^(NSModalResponse response) {
                  if (!answer) return;
                  auto once = std::move(answer);
                  answer = nullptr;
                  if (response == NSModalResponseOK && panel.URL.fileURL) {
                    once(std_string(panel.URL.path));
                  } else {
                    once(std::nullopt);
                  }
                }];
}

}  // namespace mirel::platform::macos
