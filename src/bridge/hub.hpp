#pragma once

#include <string_view>

#include "bridge/channel_data.hpp"
#include "bridge/pages.hpp"
#include "bridge/plugin.hpp"
#include "bridge/resources.hpp"

namespace mirel::bridge {

// What the bridge keeps for the process beyond single calls: the web views it can reach, the
// channel data waiting to be fetched and the resource tables. Any thread.
class Hub {
 public:
  explicit Hub(ResourceIdSource ids = random_resource_id,
               std::size_t channel_data_limit = ChannelDataQueue::kDefaultLimit);
  Hub(const Hub&) = delete;
  Hub& operator=(const Hub&) = delete;

  Pages pages;
  ChannelDataQueue channel_data;
  ResourceTables resources;

  // main thread: a web view of `window` is made; scripts for it go through `evaluate`. A label
  // used before by a web view or window that is gone is in use again.
  void webview_created(std::string webview, std::string window, Pages::Evaluate evaluate);
  // main thread: the web view or window is gone. Its unfetched channel data is released and the
  // objects of its resource table are closed.
  void webview_destroyed(std::string_view label);
  void window_destroyed(std::string_view label);
};

// The plug-in behind "plugin:resources|close".
class ResourcesPlugin final : public Plugin {
 public:
  explicit ResourcesPlugin(ResourceTables& tables) : tables_(tables) {}
  std::string_view name() const override { return "resources"; }
  Result<void> initialize(const nlohmann::json*) override { return {}; }
  bool handle(Invocation& call) override;  // main thread

 private:
  ResourceTables& tables_;
};

}  // namespace mirel::bridge
