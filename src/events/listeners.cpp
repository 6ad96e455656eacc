/*
 * Stores page listeners by web view and event name, with a count per web view, and native
 * listeners in a separate list. The lookups return copies, so the caller can post scripts and run
 * handlers after the lock is released. Two rules tie the methods together: a web view's count
 * equals the number of its records, and an event's list is erased as soon as it becomes empty.
 */
#include "events/listeners.hpp"

#include <algorithm>

namespace mirel::events {

Result<void> ListenerTable::add(std::string_view webview, std::string_view event, Record record) {
  std::lock_guard lock(mutex_);
  auto count = counts_.find(webview);
  if (count == counts_.end()) count = counts_.emplace(std::string(webview), 0).first;
  // Tested before a list is created, so a refused record leaves no empty list behind. With the
  // default limit the 10000th record is stored and the next one fails.
  if (count->second >= limit_) return fail("too many listeners");
  auto views = webviews_.find(webview);
  if (views == webviews_.end()) views = webviews_.emplace(std::string(webview), Events{}).first;
  auto records = views->second.find(event);
  if (records == views->second.end()) {
    records = views->second.emplace(std::string(event), std::vector<Record>{}).first;
  }
  records->second.push_back(std::move(record));
  ++count->second;
  return {};
}

void ListenerTable::remove(std::string_view event, EventId id) {
  std::lock_guard lock(mutex_);
  for (auto& [webview, events] : webviews_) {
    const auto records = events.find(event);
    if (records == events.end()) continue;
    auto& list = records->second;
    const auto before = list.size();
    std::erase_if(list, [id](const Record& r) { return r.id == id; });
    // Keeps the count equal to the records left; an unknown id subtracts 0.
    counts_[webview] -= before - list.size();
    // collect calls front() on each list it finds, so an empty one must not stay. The reference
    // list is dangling after this.
    if (list.empty()) events.erase(records);
  }
}

void ListenerTable::drop(std::string_view webview, std::string_view keep) {
  std::lock_guard lock(mutex_);
  const auto views = webviews_.find(webview);
  if (views == webviews_.end()) return;
  std::size_t& count = counts_[std::string(webview)];
  auto& events = views->second;
  for (auto it = events.begin(); it != events.end();) {
    auto& list = it->second;
    const auto before = list.size();
    // With records of documents A and B and keep set to B, those of A go; with an empty keep both
    // go.
    std::erase_if(list, [keep](const Record& r) { return keep.empty() || r.document != keep; });
    count -= before - list.size();
    it = list.empty() ? events.erase(it) : std::next(it);
  }
  if (events.empty()) {
    webviews_.erase(views);
    counts_.erase(std::string(webview));
  }
}

// Ids keep the order in which the records were added. The predicate runs under the lock, which is
// not recursive, so it must not call back into this table.
std::vector<ListenerTable::Delivery> ListenerTable::collect(
    std::string_view event, const std::function<bool(const ListenTarget&)>& wanted) const {
  std::vector<Delivery> out;
  std::lock_guard lock(mutex_);
  for (const auto& [webview, events] : webviews_) {
    const auto records = events.find(event);
    if (records == events.end()) continue;
    const std::size_t first = out.size();
    for (const Record& record : records->second) {
      if (!wanted(record.target)) continue;
      // The search starts at this web view's first slot, so equal document strings in two web
      // views are not merged. Ids 3 and 5 of one document share one Delivery.
      auto slot = std::find_if(out.begin() + static_cast<std::ptrdiff_t>(first), out.end(),
                               [&](const Delivery& d) { return d.document == record.document; });
      if (slot == out.end()) {
        out.push_back({webview, record.document, {}});
        // push_back may reallocate and invalidate slot, so it is taken anew.
        slot = out.end() - 1;
      }
      slot->ids.push_back(record.id);
    }
    // Records exist but none was wanted: the web view is listed with an empty id list, which
    // Events::deliver skips.
    if (out.size() == first) {
      out.push_back({webview, records->second.front().document, {}});
    }
  }
  return out;
}

// Stops at the first match. As in collect, the predicate runs under the lock and must not use this
// table.
bool ListenerTable::any(std::string_view event,
                        const std::function<bool(const ListenTarget&)>& wanted) const {
  std::lock_guard lock(mutex_);
  for (const auto& [webview, events] : webviews_) {
    const auto records = events.find(event);
    if (records == events.end()) continue;
    for (const Record& record : records->second) {
      if (wanted(record.target)) return true;
    }
  }
  return false;
}

EventId ListenerTable::listen_native(std::string event, NativeHandler handler) {
  // The counter is atomic and shared with page listeners, so no lock is needed yet.
  const EventId id = next_id();
  std::lock_guard lock(mutex_);
  natives_.push_back(
      {id, std::move(event), std::make_shared<const NativeHandler>(std::move(handler))});
  return id;
}

void ListenerTable::unlisten_native(EventId id) {
  std::lock_guard lock(mutex_);
  // Only the table's reference goes; a copy already returned by natives keeps the handler alive
  // and can still run it.
  std::erase_if(natives_, [id](const Native& n) { return n.id == id; });
}

std::vector<std::shared_ptr<const NativeHandler>> ListenerTable::natives(
    std::string_view event) const {
  std::vector<std::shared_ptr<const NativeHandler>> out;
  std::lock_guard lock(mutex_);
  for (const Native& native : natives_) {
    if (native.event == event) out.push_back(native.handler);
  }
  return out;
}

std::size_t ListenerTable::size(std::string_view webview) const {
  std::lock_guard lock(mutex_);
  const auto found = counts_.find(webview);
  // A web view without an entry has 0 listeners; asking does not create one.
  return found == counts_.end() ? 0 : found->second;
}

}  // namespace mirel::events
