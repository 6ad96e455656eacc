#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/dispatcher.hpp"
#include "platform/webview.hpp"

namespace mirel::bridge {

// Request bodies above this are refused with a 500 text before they are read to the end.
inline constexpr std::size_t kMaxRequestBody = std::size_t{64} << 20;

// The calls the scheme carried lately, by calling document and callback ids. The engine cancels a
// document's fetches when its loads stop or a navigation leaves it, after their calls have
// reached the shell; the sender then sends them again on the message transport, where they must
// not run a second time. Such a call's answer, when it comes, is then given on the message
// transport too (the cancelled request can no longer take it). Holds the last kKept calls of
// the web view. Any thread; the lock is held for one lookup, insertion or removal.
class SchemeCallLog {
 public:
  static constexpr std::size_t kKept = 4096;
  struct Key {
    std::uint64_t document = 0;  // a hash of the document's id
    std::uint64_t ids = 0;       // the two callback ids
    friend bool operator==(const Key&, const Key&) = default;
  };
  // Where a call is noted; its answer finds it there without a search.
  struct Slot {
    std::size_t index = 0;
    Key key;
  };
  using Relay = std::function<void(const CallAnswer&)>;

  static Key key_of(std::string_view document, CallbackId callback, CallbackId error);
  Slot add(const Key& key);  // a call the scheme carried; the oldest noted one is forgotten
  // The call was answered; the relay set for it, if any, gives the answer again.
  void answered(const Slot& slot, const CallAnswer& answer);
  bool carried(const Key& key) const;
  // The page sent the call again: if its answer has not come yet, `relay` will give it.
  void resent(const Key& key, Relay relay);

 private:
  struct Entry {
    Key key;
    bool used = false;
    bool answered = false;
    bool relayed = false;
  };
  // Under the lock: takes the relay of a relayed entry out of `relays_`.
  Relay take_relay(Entry& entry);

  mutable std::mutex mutex_;
  std::vector<Entry> entries_ = std::vector<Entry>(kKept);  // a ring, `next_` its oldest
  std::size_t next_ = 0;
  std::vector<std::pair<Key, Relay>> relays_;  // few: calls sent again before their answer
};

// What the bridge needs from the web view that a handler serves.
struct WebViewLink {
  CallSite site;
  // main thread: whether the web view still exists.
  std::function<bool()> alive;
  // any thread: runs a script on the main thread in the given world of the web view's current
  // document; dropped when the view is gone.
  std::function<void(std::string, platform::ScriptWorld)> evaluate;
  // Shared by the two transports of the web view; none: every posted call runs.
  std::shared_ptr<SchemeCallLog> scheme_calls;
};

// The two transports of one web view, feeding one dispatcher.
// main thread: the handlers are called by the web view on the main thread.
platform::SchemeHandler make_ipc_scheme_handler(Dispatcher& dispatcher, WebViewLink link);
platform::MessageHandler make_ipc_message_handler(Dispatcher& dispatcher, WebViewLink link);

// The same, as plain functions (tests and benchmarks call them directly).
void serve_scheme_request(Dispatcher& dispatcher, const WebViewLink& link,
                          platform::SchemeRequest request, platform::SchemeResponder respond);
void serve_posted_message(Dispatcher& dispatcher, const WebViewLink& link,
                          const platform::ScriptMessage& message);

}  // namespace mirel::bridge
