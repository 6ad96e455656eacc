#pragma once

#include "bridge/plugin.hpp"
#include "events/events.hpp"

namespace mirel::events {

// The "event" command family: listen, unlisten, emit, emit_to.
class EventPlugin final : public bridge::Plugin {
 public:
  explicit EventPlugin(Events& events) : events_(events) {}

  std::string_view name() const override { return "event"; }
  Result<void> initialize(const nlohmann::json*) override { return {}; }
  std::optional<platform::UserScript> page_script() const override;
  bool handle(bridge::Invocation& call) override;  // main thread; answers at once

 private:
  Events& events_;
};

}  // namespace mirel::events
