#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "events/listen_target.hpp"

namespace mirel::events {

// Names one listener registration, of a page or of the shell itself; one counter for both.
using EventId = std::uint32_t;

// A native listener: the event's name and payload. Runs on the emitting thread, without locks.
using NativeHandler = std::function<void(std::string_view event, const nlohmann::json& payload)>;

// The listeners of every web view's pages, by web view and event name, and the shell's own
// native listeners. Any thread; the one lock is held for one insertion, removal or collection.
class ListenerTable {
 public:
  // Registrations one web view may hold at once: a page that listens without end gets an error
  // instead of growing the shell's memory.
  static constexpr std::size_t kDefaultLimit = 10000;
  explicit ListenerTable(std::size_t limit_per_webview = kDefaultLimit)
      : limit_(limit_per_webview) {}

  struct Record {
    EventId id = 0;
    ListenTarget target;
    std::string document;  // the document that registered it
  };

  // Ids in registration order from 0, wrapping at 2^32.
  EventId next_id() { return next_.fetch_add(1, std::memory_order_relaxed); }

  // Fails with "too many listeners" at the web view's limit.
  Result<void> add(std::string_view webview, std::string_view event, Record record);
  // Removes every record of `event` with the id, in every web view.
  void remove(std::string_view event, EventId id);
  // Drops a web view's records of documents other than `keep` (all when `keep` is empty).
  void drop(std::string_view webview, std::string_view keep = {});

  // The ids to deliver, per web view and document, for the records of `event` that `wanted`
  // accepts. A web view with records of the event is listed even when none is wanted.
  struct Delivery {
    std::string webview;
    std::string document;
    std::vector<EventId> ids;
  };
  std::vector<Delivery> collect(std::string_view event,
                                const std::function<bool(const ListenTarget&)>& wanted) const;
  // Whether any record of `event` is accepted by `wanted`.
  bool any(std::string_view event, const std::function<bool(const ListenTarget&)>& wanted) const;

  EventId listen_native(std::string event, NativeHandler handler);
  void unlisten_native(EventId id);
  std::vector<std::shared_ptr<const NativeHandler>> natives(std::string_view event) const;

  std::size_t size(std::string_view webview) const;

 private:
  using Events = std::map<std::string, std::vector<Record>, std::less<>>;
  std::atomic<EventId> next_{0};
  const std::size_t limit_;
  mutable std::mutex mutex_;
  std::map<std::string, Events, std::less<>> webviews_;
  std::map<std::string, std::size_t, std::less<>> counts_;
  struct Native {
    EventId id;
    std::string event;
    std::shared_ptr<const NativeHandler> handler;
  };
  std::vector<Native> natives_;
};

}  // namespace mirel::events
