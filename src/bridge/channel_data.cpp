#include "bridge/channel_data.hpp"

#include "bridge/invocation.hpp"
#include "bridge/request_reader.hpp"

namespace mirel::bridge {

std::uint32_t ChannelDataQueue::store(Body body) {
  const std::uint32_t id = next_.fetch_add(1, std::memory_order_relaxed);
  std::lock_guard lock(mutex_);
  bodies_.insert_or_assign(id, std::move(body));
  return id;
}

std::optional<ChannelDataQueue::Body> ChannelDataQueue::take(std::uint32_t id) {
  std::lock_guard lock(mutex_);
  const auto found = bodies_.find(id);
  if (found == bodies_.end()) return std::nullopt;
  Body body = std::move(found->second);
  bodies_.erase(found);
  return body;
}

bool ChannelFetchPlugin::handle(Invocation& call) {
  if (call.command() != "fetch") return false;
  const std::string* header = call.header("Bridge-Channel-Id");
  const auto id = header && is_visible_ascii(*header) ? parse_u32(*header) : std::nullopt;
  if (!id) {
    call.reject("missing channel id header");
    return true;
  }
  auto body = queue_.take(*id);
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
