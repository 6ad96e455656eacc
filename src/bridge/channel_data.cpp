/*
 * Parks large channel bodies in a map under one mutex, with a running byte total per web view that
 * storing raises and removal lowers by the same recorded size. Channel::send stores a body and
 * writes its id into a script; the page's fetch comes back as a plug-in call, whose handler takes
 * the body out and answers with it. A body leaves once, through take or release, whichever comes
 * first.
 */
#include "bridge/channel_data.hpp"

#include "bridge/invocation.hpp"
#include "bridge/request_reader.hpp"

namespace mirel::bridge {

namespace {

std::size_t size_of(const ChannelDataQueue::Body& body) {
  if (const auto* json = std::get_if<CallAnswer::Json>(&body)) return json->text.size();
  return std::get<Bytes>(body).data.size();
}

}  // namespace

Result<std::uint32_t> ChannelDataQueue::store(Owner owner, Body body) {
  const std::size_t bytes = size_of(body);
  std::lock_guard lock(mutex_);
  std::size_t& held = held_[owner.webview];
  // A total equal to the limit still fits: with a limit of 100 and 60 held, 40 bytes go in and 41
  // are refused. A refusal draws no id.
  if (held + bytes > limit_) return fail("channel data limit reached");
  // Taken under the lock, so ids grow in storing order and a wrapped id never replaces a body
  // that is still waiting.
  std::uint32_t id = next_.fetch_add(1, std::memory_order_relaxed);
  while (bodies_.contains(id)) id = next_.fetch_add(1, std::memory_order_relaxed);
  held += bytes;
  bodies_.emplace(id, Entry{std::move(owner), std::move(body), bytes});
  return id;
}

std::optional<ChannelDataQueue::Body> ChannelDataQueue::take(std::uint32_t id,
                                                             const Owner& caller) {
  std::lock_guard lock(mutex_);
  const auto found = bodies_.find(id);
  // A foreign id and an unknown one give the same empty result, and the foreign body stays for its
  // owner.
  if (found == bodies_.end() || found->second.owner.webview != caller.webview ||
      found->second.owner.document != caller.document) {
    return std::nullopt;
  }
  Body body = std::move(found->second.body);
  const auto held = held_.find(caller.webview);
  if (held != held_.end() && (held->second -= found->second.bytes) == 0) held_.erase(held);
  bodies_.erase(found);
  return body;
}

void ChannelDataQueue::release(std::string_view webview, std::string_view keep) {
  std::lock_guard lock(mutex_);
  for (auto it = bodies_.begin(); it != bodies_.end();) {
    const Owner& owner = it->second.owner;
    if (owner.webview == webview && (keep.empty() || owner.document != keep)) {
      // Subtracted before the erase, which destroys the entry that `owner` refers to.
      held_[owner.webview] -= it->second.bytes;
      it = bodies_.erase(it);
    } else {
      ++it;
    }
  }
  if (keep.empty()) {
    if (auto found = held_.find(webview); found != held_.end()) held_.erase(found);
  }
}

std::size_t ChannelDataQueue::size() const {
  std::lock_guard lock(mutex_);
  return bodies_.size();
}

bool ChannelFetchPlugin::handle(Invocation& call) {
  if (call.command() != "fetch") return false;
  const std::optional<std::string_view> header = call.header("Bridge-Channel-Id");
  const auto id = header && is_visible_ascii(*header) ? parse_u32(*header) : std::nullopt;
  if (!id) {
    call.reject("missing channel id header");
    return true;
  }
  // Taking removes the body, so a second fetch of the same id is rejected as not found.
  auto body = queue_.take(*id, {call.site().webview_label, call.document()});
  if (!body) {
    call.reject("data not found");
    return true;
  }
  if (auto* json = std::get_if<CallAnswer::Json>(&*body)) {
    call.answer(CallAnswer::ok_json(std::move(json->text)));
  } else {
    call.answer(CallAnswer::ok_bytes(std::move(std::get<Bytes>(*body).data)));
  }
  return true;
}

}  // namespace mirel::bridge
