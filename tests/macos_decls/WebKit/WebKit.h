// Declarations for the macOS backend's syntax check: WebKit (WKWebView and its configuration),
// with the signatures of Apple's public documentation. Only what the backend uses; nullability
// is not declared.
#pragma once

#include <AppKit/AppKit.h>

// Declares the web view, its configuration and the delegates through which WebKit asks for
// decisions. Scripts and handlers go into a configuration, the view is created from it, and page
// messages, navigations, dialogs and downloads come back as callbacks, many with a block that must
// be called exactly once. A scheme task expects its response first, then any data, then finish or
// failure, and raises an exception if used after being stopped. This macro records the macOS
// version that introduced an API, so the compiler can warn when the deployment target is older and
// no @available check surrounds the use.
#define WK_API_AVAILABLE(version) __attribute__((availability(macos, introduced = version)))

// WKNavigation and WKSnapshotConfiguration remain incomplete types, so code can hold, compare or
// pass such pointers, or pass nil, but not send them messages.
@class WKWebView, WKFrameInfo, WKNavigation, WKSnapshotConfiguration;

// The page world shares JavaScript globals with the page's own scripts. A named world sees the
// same DOM but has its own globals, and asking for the same name again returns the same world.
@interface WKContentWorld : NSObject
@property(class, readonly) WKContentWorld* pageWorld WK_API_AVAILABLE(11.0);
+ (WKContentWorld*)worldWithName:(NSString*)name WK_API_AVAILABLE(11.0);
@end

typedef NS_ENUM(NSInteger, WKUserScriptInjectionTime) {
  // At DocumentStart the root element exists but the rest of the page is not yet loaded, so a
  // script can act before the page's own scripts but cannot rely on body elements. DocumentEnd
  // runs once the document is parsed, possibly before images arrive.
  WKUserScriptInjectionTimeAtDocumentStart,
  WKUserScriptInjectionTimeAtDocumentEnd
};

// The script runs again for each page load. With forMainFrameOnly NO it runs in subframes too.
@interface WKUserScript : NSObject
- (instancetype)initWithSource:(NSString*)source
                 injectionTime:(WKUserScriptInjectionTime)injectionTime
              forMainFrameOnly:(BOOL)forMainFrameOnly
                inContentWorld:(WKContentWorld*)contentWorld WK_API_AVAILABLE(11.0);
@end

@interface WKScriptMessage : NSObject
@property(readonly, copy) id body;
// Tells which frame posted the message: mainFrame is NO for one sent from an iframe.
@property(readonly, copy) WKFrameInfo* frameInfo;
@end

@class WKUserContentController;

// JavaScript reaches the handler through window.webkit.messageHandlers under its registered name,
// and only in the content world it was registered for. The content controller retains its
// handlers, so a handler that owns the web view forms a cycle until removeAllScriptMessageHandlers
// is called.
@protocol WKScriptMessageHandler <NSObject>
@required
- (void)userContentController:(WKUserContentController*)userContentController
      didReceiveScriptMessage:(WKScriptMessage*)message;
@end

@interface WKUserContentController : NSObject
- (void)addUserScript:(WKUserScript*)userScript;
- (void)addScriptMessageHandler:(id<WKScriptMessageHandler>)scriptMessageHandler
                   contentWorld:(WKContentWorld*)world
                           name:(NSString*)name WK_API_AVAILABLE(11.0);
- (void)removeAllScriptMessageHandlers WK_API_AVAILABLE(11.0);
@end

@interface WKWebsiteDataStore : NSObject
+ (WKWebsiteDataStore*)defaultDataStore;
+ (WKWebsiteDataStore*)dataStoreForIdentifier:(NSUUID*)identifier
    __attribute__((availability(macos, introduced = 14.0)));
@end

@protocol WKURLSchemeTask <NSObject>
@property(readonly, copy) NSURLRequest* request;
- (void)didReceiveResponse:(NSURLResponse*)response;
- (void)didReceiveData:(NSData*)data;
- (void)didFinish;
- (void)didFailWithError:(NSError*)error;
@end

@protocol WKURLSchemeHandler <NSObject>
- (void)webView:(WKWebView*)webView startURLSchemeTask:(id<WKURLSchemeTask>)urlSchemeTask;
- (void)webView:(WKWebView*)webView stopURLSchemeTask:(id<WKURLSchemeTask>)urlSchemeTask;
@end

@interface WKWebViewConfiguration : NSObject <NSCopying>
@property(strong) WKWebsiteDataStore* websiteDataStore;
// A web view copies its configuration when created, so the data store and scheme handlers must be
// set before that. The copy still refers to the same content controller, so scripts and message
// handlers can be added later.
@property(strong) WKUserContentController* userContentController;
- (void)setURLSchemeHandler:(id<WKURLSchemeHandler>)urlSchemeHandler
               forURLScheme:(NSString*)urlScheme WK_API_AVAILABLE(10.13);
@end

@interface WKFrameInfo : NSObject
@property(readonly, getter=isMainFrame) BOOL mainFrame;
@end

typedef NS_ENUM(NSInteger, WKNavigationActionPolicy) {
  // Calling the decision handler with Cancel drops the navigation, while Download turns it into a
  // WKDownload delivered through didBecomeDownload:. The handler may be called after the delegate
  // method returns, but it must be called once.
  WKNavigationActionPolicyCancel,
  WKNavigationActionPolicyAllow,
  WKNavigationActionPolicyDownload WK_API_AVAILABLE(11.3)
};

typedef NS_ENUM(NSInteger, WKNavigationResponsePolicy) {
  // Decided after the headers arrive but before the content is shown, so unlike the action policy
  // it can depend on the MIME type.
  WKNavigationResponsePolicyCancel,
  WKNavigationResponsePolicyAllow,
  WKNavigationResponsePolicyDownload WK_API_AVAILABLE(11.3)
};

@interface WKNavigationAction : NSObject
@property(readonly, copy) NSURLRequest* request;
// Nil when the navigation asks for a new window, as target="_blank" does. Reading mainFrame
// through nil gives NO, so test for nil first to tell this from a subframe.
@property(readonly, copy) WKFrameInfo* targetFrame;
// YES when the page requested a download, for instance by a link with the download attribute.
@property(readonly) BOOL shouldPerformDownload WK_API_AVAILABLE(11.3);
@end

@interface WKNavigationResponse : NSObject
@property(readonly, getter=isForMainFrame) BOOL forMainFrame;
// For HTTP loads this is an NSHTTPURLResponse; check with isKindOfClass: before reading header
// fields, since other schemes can give the plain class.
@property(readonly, copy) NSURLResponse* response;
// NO for content the view cannot display, such as a zip archive, which makes it a natural test for
// choosing the download policy.
@property(readonly) BOOL canShowMIMEType;
@end

@class WKDownload;

// The download waits until the completion handler receives a destination. Nil cancels it, and the
// path must name a file that does not exist yet, in a directory that does.
@protocol WKDownloadDelegate <NSObject>
@required
- (void)download:(WKDownload*)download
    decideDestinationUsingResponse:(NSURLResponse*)response
                 suggestedFilename:(NSString*)suggestedFilename
                 completionHandler:(void (^)(NSURL* destination))completionHandler;
@optional
- (void)downloadDidFinish:(WKDownload*)download;
- (void)download:(WKDownload*)download
    didFailWithError:(NSError*)error
          resumeData:(NSData*)resumeData;
@end

WK_API_AVAILABLE(11.3)
@interface WKDownload : NSObject
@property(readonly) NSURLRequest* originalRequest;
// Weak, and to be set as soon as didBecomeDownload: delivers the object, so that the destination
// question reaches it. The owner must keep the delegate alive until the download finishes or
// fails.
@property(weak) id<WKDownloadDelegate> delegate;
- (void)cancel:(void (^)(NSData* resumeData))completionHandler;
@end

@protocol WKNavigationDelegate <NSObject>
@optional
- (void)webView:(WKWebView*)webView
    decidePolicyForNavigationAction:(WKNavigationAction*)navigationAction
                    decisionHandler:(void (^)(WKNavigationActionPolicy))decisionHandler;
- (void)webView:(WKWebView*)webView
    decidePolicyForNavigationResponse:(WKNavigationResponse*)navigationResponse
                      decisionHandler:(void (^)(WKNavigationResponsePolicy))decisionHandler;
- (void)webView:(WKWebView*)webView
     navigationAction:(WKNavigationAction*)navigationAction
    didBecomeDownload:(WKDownload*)download WK_API_AVAILABLE(11.3);
- (void)webView:(WKWebView*)webView
    navigationResponse:(WKNavigationResponse*)navigationResponse
     didBecomeDownload:(WKDownload*)download WK_API_AVAILABLE(11.3);
- (void)webView:(WKWebView*)webView didFinishNavigation:(WKNavigation*)navigation;
- (void)webViewWebContentProcessDidTerminate:(WKWebView*)webView;
- (void)webView:(WKWebView*)webView
    didFailProvisionalNavigation:(WKNavigation*)navigation
                       withError:(NSError*)error;
- (void)webView:(WKWebView*)webView
    didFailNavigation:(WKNavigation*)navigation
            withError:(NSError*)error;
- (void)webView:(WKWebView*)webView didCommitNavigation:(WKNavigation*)navigation;
- (void)webViewWebContentProcessDidTerminate:(WKWebView*)webView;
@end

@interface WKOpenPanelParameters : NSObject
@property(readonly) BOOL allowsDirectories;
// When NO, the open panel must return at most one URL. The panel's completion handler takes nil to
// mean that the user cancelled.
@property(readonly) BOOL allowsMultipleSelection;
@end

@protocol WKUIDelegate <NSObject>
@optional
- (void)webView:(WKWebView*)webView
    runJavaScriptAlertPanelWithMessage:(NSString*)message
                      initiatedByFrame:(WKFrameInfo*)frame
                     completionHandler:(void (^)(void))completionHandler;
- (void)webView:(WKWebView*)webView
    runJavaScriptConfirmPanelWithMessage:(NSString*)message
                        initiatedByFrame:(WKFrameInfo*)frame
                       completionHandler:(void (^)(BOOL result))completionHandler;
- (void)webView:(WKWebView*)webView
    runJavaScriptTextInputPanelWithPrompt:(NSString*)prompt
                              defaultText:(NSString*)defaultText
                         initiatedByFrame:(WKFrameInfo*)frame
                        completionHandler:(void (^)(NSString* result))completionHandler;
- (void)webView:(WKWebView*)webView
    runOpenPanelWithParameters:(WKOpenPanelParameters*)parameters
              initiatedByFrame:(WKFrameInfo*)frame
             completionHandler:(void (^)(NSArray<NSURL*>* URLs))completionHandler
    WK_API_AVAILABLE(10.12);
@end

@interface WKWebView : NSView
- (instancetype)initWithFrame:(CGRect)frame configuration:(WKWebViewConfiguration*)configuration;
+ (BOOL)handlesURLScheme:(NSString*)urlScheme WK_API_AVAILABLE(10.13);
// Returns a copy, so changing its properties does not affect the existing view.
@property(readonly, copy) WKWebViewConfiguration* configuration;
// Both delegates are weak, so the program must own them for as long as it expects callbacks.
@property(weak) id<WKNavigationDelegate> navigationDelegate;
@property(weak) id<WKUIDelegate> UIDelegate;
// Nil before anything has been loaded. It can change as soon as a navigation starts, before the
// new page commits.
@property(readonly, copy) NSURL* URL;
@property BOOL allowsBackForwardNavigationGestures;
// Nil or an empty string restores WebKit's default user agent.
@property(copy) NSString* customUserAgent;
// A factor with 1.0 as normal size, so 1.5 lays the page out at 150 percent.
@property CGFloat pageZoom WK_API_AVAILABLE(11.0);
// Off by default. It appeared in macOS 13.3, later than the rest of this class, so it needs its
// own @available check on older deployment targets.
@property(getter=isInspectable) BOOL inspectable WK_API_AVAILABLE(13.3);
- (WKNavigation*)loadRequest:(NSURLRequest*)request;
- (WKNavigation*)reload;
- (void)stopLoading;
- (void)evaluateJavaScript:(NSString*)javaScriptString
                   inFrame:(WKFrameInfo*)frame
            inContentWorld:(WKContentWorld*)contentWorld
         completionHandler:(void (^)(id result, NSError* error))completionHandler
    WK_API_AVAILABLE(11.0);
- (void)takeSnapshotWithConfiguration:(WKSnapshotConfiguration*)snapshotConfiguration
                    completionHandler:
                        (void (^)(NSImage* snapshotImage, NSError* error))completionHandler
    WK_API_AVAILABLE(10.15);
@end
