#pragma once

#include <memory>
#include <string>

#include "bridge/dispatcher.hpp"
#include "bridge/hub.hpp"
#include "bridge/page_scripts.hpp"
#include "events/event_plugin.hpp"
#include "events/events.hpp"
#include "permissions/authorise.hpp"

namespace mirel::app {

// The bridge's per-process state. The page scripts, the hub and the events are made at start;
// the authoriser and the dispatcher need the grant table and the registered plug-ins, so they
// are made when the first web view is assembled (main thread) and live until the process ends.
struct BridgeState {
  std::string invoke_key;
  std::string platform_name;
  bridge::PageScripts scripts;
  std::unique_ptr<bridge::Hub> hub;
  std::unique_ptr<events::Events> events;
  std::unique_ptr<events::EventPlugin> event_plugin;
  std::unique_ptr<permissions::Authoriser> authoriser;
  std::unique_ptr<bridge::Dispatcher> dispatcher;
};

}  // namespace mirel::app
