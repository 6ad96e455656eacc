#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "bridge/call.hpp"
#include "bridge/plugin.hpp"

namespace mirel::bridge {

// Channel message bodies too large to write into a script, waiting for the page to fetch them.
// Each body belongs to the web view and document it was sent to: only that document can fetch
// it (data ids are sequential, so any page could otherwise read or drain another's), and a body
// whose document is gone is released, since no one can fetch it any more.
// Any thread; the lock is held for one insertion, removal or sweep.
class ChannelDataQueue {
 public:
  using Body = std::variant<CallAnswer::Json, Bytes>;

  struct Owner {
    std::string webview;
    std::string document;
  };

  // Bytes one web view may leave unfetched; a send beyond it fails instead of growing memory.
  static constexpr std::size_t kDefaultLimit = std::size_t{512} << 20;
  explicit ChannelDataQueue(std::size_t limit_per_webview = kDefaultLimit)
      : limit_(limit_per_webview) {}

  // Stores a body under the next data id (wrapping at 2^32) and returns the id; fails with
  // "channel data limit reached" when the web view already holds `limit` unfetched bytes.
  Result<std::uint32_t> store(Owner owner, Body body);
  // Removes and returns the body under `id` if `caller` owns it.
  std::optional<Body> take(std::uint32_t id, const Owner& caller);

  // Releases every body of `webview` that belongs to a document other than `keep` (all of them
  // when `keep` is empty).
  void release(std::string_view webview, std::string_view keep = {});

  std::size_t size() const;

 private:
  struct Entry {
    Owner owner;
    Body body;
    std::size_t bytes;
  };
  std::atomic<std::uint32_t> next_{0};
  const std::size_t limit_;
  mutable std::mutex mutex_;
  std::map<std::uint32_t, Entry> bodies_;
  std::map<std::string, std::size_t, std::less<>> held_;  // unfetched bytes per web view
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
