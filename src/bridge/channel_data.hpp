#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>

#include "bridge/call.hpp"
#include "bridge/plugin.hpp"

namespace mirel::bridge {

// Channel message bodies too large to write into a script, waiting for the page to fetch them.
// Any thread; the lock is held for one insertion or removal.
class ChannelDataQueue {
 public:
  using Body = std::variant<CallAnswer::Json, Bytes>;

  // Stores a body under the next data id (wrapping at 2^32) and returns the id.
  std::uint32_t store(Body body);
  // Removes and returns the body under `id`.
  std::optional<Body> take(std::uint32_t id);

 private:
  std::atomic<std::uint32_t> next_{0};
  std::mutex mutex_;
  std::map<std::uint32_t, Body> bodies_;
};

inline constexpr std::string_view kChannelPluginName = "__BRIDGE_CHANNEL__";

// The plug-in behind "plugin:__BRIDGE_CHANNEL__|fetch": answers the stored body named by the
// "Bridge-Channel-Id" header.
class ChannelFetchPlugin final : public Plugin {
 public:
  explicit ChannelFetchPlugin(ChannelDataQueue& queue) : queue_(queue) {}

  std::string_view name() const override { return kChannelPluginName; }
  Result<void> initialize(const nlohmann::json*) override { return {}; }
  bool handle(Invocation& call) override;  // main thread

 private:
  ChannelDataQueue& queue_;
};

}  // namespace mirel::bridge
