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

// The web views that the bridge may send scripts to, by label, and the document each one shows
// as far as the bridge knows (the document of its latest call). Any thread; the lock is held for
// one lookup, insertion or removal, never while a script is posted or an observer runs.
class Pages {
 public:
  // any thread: posts `script` to run on the main thread in the bridge's world of the web view.
  using Evaluate = std::function<void(std::string script)>;
  // Called when a web view shows a new document (`document` then names it) or is gone
  // (`document` empty). Any thread.
  using Observer = std::function<void(const std::string& webview, const std::string& document)>;

  void add(std::string webview, std::string window, Evaluate evaluate);
  // The web view is gone: scripts for it fail from now on and the observers hear of it.
  void remove(std::string_view webview);

  // Posts `script` to the web view, or fails with "webview not found" once it is gone.
  Result<void> evaluate(std::string_view webview, std::string script) const;

  std::vector<std::string> labels() const;
  std::string window_of(std::string_view webview) const;  // empty when unknown

  // Notes the document a call came from; a change tells the observers.
  void note_document(std::string_view webview, std::string_view document);
  // Start-up only, before any call.
  void observe(Observer observer) { observers_.push_back(std::move(observer)); }

 private:
  struct Entry {
    std::string window;
    std::shared_ptr<const Evaluate> evaluate;
    std::string document;
  };
  void notify(const std::string& webview, const std::string& document) const;

  mutable std::mutex mutex_;
  std::map<std::string, Entry, std::less<>> entries_;
  std::vector<Observer> observers_;
};

}  // namespace mirel::bridge
