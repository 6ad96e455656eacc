// The JSON shapes the window and web-view families answer with, and the monitor lookup by point.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "platform/desktop.hpp"

namespace mirel::commands {

nlohmann::json position_json(const platform::Position& position);
nlohmann::json size_json(const platform::Size& size);
// {"name", "size", "position", "workArea": {"position", "size"}, "scaleFactor"}
nlohmann::json monitor_json(const platform::Monitor& monitor);
nlohmann::json monitor_json(const std::optional<platform::Monitor>& monitor);  // null when none

// The first monitor whose bounds hold the point (physical pixels; left and top edges inside,
// right and bottom edges outside).
std::optional<platform::Monitor> monitor_at(const std::vector<platform::Monitor>& monitors,
                                            platform::Position point);

}  // namespace mirel::commands
