/*
 * Turns the platform's positions, sizes and monitors into the JSON that command answers carry, and
 * finds the monitor under a point. Larger shapes are built from the smaller ones, so a monitor's
 * bounds and its work area have the same form.
 */
#include "commands/shapes.hpp"

namespace mirel::commands {

nlohmann::json position_json(const platform::Position& position) {
  return {{"x", position.x}, {"y", position.y}};
}

nlohmann::json size_json(const platform::Size& size) {
  return {{"width", size.width}, {"height", size.height}};
}

nlohmann::json monitor_json(const platform::Monitor& monitor) {
  return {
      {"name", monitor.name ? nlohmann::json(*monitor.name) : nlohmann::json(nullptr)},
      {"size", size_json(monitor.bounds.size)},
      {"position", position_json(monitor.bounds.position)},
      {"workArea",
       {{"position", position_json(monitor.work_area.position)},
        {"size", size_json(monitor.work_area.size)}}},
      {"scaleFactor", monitor.scale_factor},
  };
}

nlohmann::json monitor_json(const std::optional<platform::Monitor>& monitor) {
  return monitor ? monitor_json(*monitor) : nlohmann::json(nullptr);
}

std::optional<platform::Monitor> monitor_at(const std::vector<platform::Monitor>& monitors,
                                            platform::Position point) {
  for (const auto& monitor : monitors) {
    const auto& [at, size] = monitor.bounds;
    // With one monitor 1920 wide at x 0 and another starting at x 1920, a point at x 1920 fails
    // the first test and belongs to the second.
    if (point.x >= at.x && point.y >= at.y && point.x < at.x + size.width &&
        point.y < at.y + size.height) {
      return monitor;
    }
  }
  return std::nullopt;
}

}  // namespace mirel::commands
