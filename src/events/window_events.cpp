/*
 * Translates window, drag and creation notices from the platform into named events with JSON
 * payloads. The mapper keeps the last scale, size and position in pixels: a resize or move is
 * scaled, rounded and compared with the stored pair, and only a difference is stored and returned.
 * The drag and creation functions keep no state, so a drag needs its scale handed in by the
 * caller.
 */
#include "events/window_events.hpp"

#include <cmath>

namespace mirel::events {

namespace {

using nlohmann::json;
using platform::WindowEventKind;

// Rounds halves away from zero: 333 at scale 1.5 is 499.5 and gives 500, and -333 gives -500.
long long physical(double logical, double scale) {
  return std::llround(logical * scale);
}

json size_json(std::pair<long long, long long> size) {
  return {{"width", size.first}, {"height", size.second}};
}

// Not rounded, unlike a window position: 10.5 at scale 1.5 goes out as 15.75.
json position_json(const platform::Position& position, double scale) {
  return {{"x", position.x * scale}, {"y", position.y * scale}};
}

}  // namespace

std::optional<ShellEvent> WindowEventMapper::map(const platform::WindowEvent& event) {
  switch (event.kind) {
    case WindowEventKind::Resized: {
      scale_ = event.scale_factor;
      const std::pair size{physical(event.size.width, scale_), physical(event.size.height, scale_)};
      // An empty size_ equals no pair, so the first size is sent. The scale above is stored even
      // when the event is dropped.
      if (size_ == size) return std::nullopt;
      size_ = size;
      return ShellEvent{"bridge://resize", size_json(size)};
    }
    case WindowEventKind::Moved: {
      scale_ = event.scale_factor;
      const std::pair position{physical(event.position.x, scale_),
                               physical(event.position.y, scale_)};
      if (position_ == position) return std::nullopt;
      position_ = position;
      return ShellEvent{"bridge://move", {{"x", position.first}, {"y", position.second}}};
    }
    case WindowEventKind::CloseRequested:
      return ShellEvent{"bridge://close-requested", nullptr};
    case WindowEventKind::Destroyed:
      return ShellEvent{"bridge://destroyed", nullptr};
    case WindowEventKind::Focused:
      return ShellEvent{event.focused ? "bridge://focus" : "bridge://blur", nullptr};
    case WindowEventKind::ThemeChanged:
      return ShellEvent{"bridge://theme-changed",
                        event.theme == platform::Theme::Dark ? "dark" : "light"};
    case WindowEventKind::ScaleChanged: {
      scale_ = event.scale_factor;
      const std::pair size{physical(event.size.width, scale_), physical(event.size.height, scale_)};
      // Storing the size here silences a following Resized that reports the same pixels. position_
      // keeps the pixels of the old scale until the next Moved.
      size_ = size;
      return ShellEvent{"bridge://scale-change",
                        {{"scaleFactor", scale_}, {"size", size_json(size)}}};
    }
  }
  return std::nullopt;
}

ShellEvent map_drag_event(const platform::DragDropEvent& event, double scale) {
  switch (event.kind) {
    case platform::DragDropKind::Enter:
      return {"bridge://drag-enter",
              {{"paths", event.paths}, {"position", position_json(event.position, scale)}}};
    case platform::DragDropKind::Over:
      return {"bridge://drag-over", {{"position", position_json(event.position, scale)}}};
    case platform::DragDropKind::Drop:
      return {"bridge://drag-drop",
              {{"paths", event.paths}, {"position", position_json(event.position, scale)}}};
    case platform::DragDropKind::Leave:
      // Leave shares the final return, which carries neither paths nor a position.
      break;
  }
  return {"bridge://drag-leave", nullptr};
}

ShellEvent created_event(bool webview, const std::string& label) {
  return {webview ? "bridge://webview-created" : "bridge://window-created", {{"label", label}}};
}

}  // namespace mirel::events
