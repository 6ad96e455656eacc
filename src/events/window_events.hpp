#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/window.hpp"

namespace mirel::events {

// An event the shell emits, with its payload.
struct ShellEvent {
  std::string name;
  nlohmann::json payload;
};

// Turns one window's platform events into the shell's window events, with sizes and positions
// in device pixels (logical × scale factor). A size or position that did not change is not sent
// again: the window system reports both on every configure. main thread only.
class WindowEventMapper {
 public:
  std::optional<ShellEvent> map(const platform::WindowEvent& event);
  double scale() const { return scale_; }  // the latest scale factor seen

 private:
  std::optional<std::pair<long long, long long>> size_;
  std::optional<std::pair<long long, long long>> position_;
  double scale_ = 1;
};

// A drag over the web view: "bridge://drag-enter", "drag-over", "drag-drop", "drag-leave".
ShellEvent map_drag_event(const platform::DragDropEvent& event, double scale_factor);

// "bridge://window-created" and "bridge://webview-created".
ShellEvent created_event(bool webview, const std::string& label);

}  // namespace mirel::events
