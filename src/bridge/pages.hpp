#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace mirel::bridge {

// The web views that the bridge may send scripts to, by label, and the document each one shows.
// Document changes come from the engine alone, never from calls: a commit of the main frame ends
// every earlier document of the web view, and the bridge's own script, run at the start of each
// document, names the new one. A late call of a document that is gone therefore cannot make it
// current again. Any thread; the lock is held for one lookup, insertion or removal, never while
// a script is posted or an observer runs.
class Pages {
 public:
  // any thread: posts `script` to run on the main thread in the bridge's world of the web view.
  using Evaluate = std::function<void(std::string script)>;
  // Called when every document the web view showed so far is gone: its main frame committed a
  // new document, or the web view itself is gone. Any thread.
  using Observer = std::function<void(const std::string& webview)>;

  void add(std::string webview, std::string window, Evaluate evaluate);
  // The web view is gone: scripts for it fail from now on and the observers hear of it.
  void remove(std::string_view webview);

  // Posts `script` to the web view, or fails with "webview not found" once it is gone.
  Result<void> evaluate(std::string_view webview, std::string script) const;

  std::vector<std::string> labels() const;
  std::string window_of(std::string_view webview) const;  // empty when unknown

  // The engine committed a new document in the web view's main frame; its id is not known yet.
  void committed(std::string_view webview);
  // The bridge's script at the start of a document names it (after its commit). A document
  // named without a commit before it (a backend that missed one) still replaces the old one.
  void document_started(std::string_view webview, std::string_view document);
  // Whether `document` is the one the web view shows now; else "webview not found" when the web
  // view is gone, "document not found" when it shows another document.
  Result<void> showing(std::string_view webview, std::string_view document) const;
  bool is_current(std::string_view webview, std::string_view document) const {
    return showing(webview, document).has_value();
  }

  // Start-up only, before any web view is added.
  void observe(Observer observer) { observers_.push_back(std::move(observer)); }

 private:
  struct Entry {
    std::string window;
    std::shared_ptr<const Evaluate> evaluate;
    std::string document;  // empty between a commit and the new document's first word
  };
  void notify(const std::string& webview) const;

  mutable std::mutex mutex_;
  std::map<std::string, Entry, std::less<>> entries_;
  std::vector<Observer> observers_;
};

}  // namespace mirel::bridge
