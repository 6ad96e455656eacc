// What the windowing system can tell about windows, monitors and the pointer, for the window and
// web-view command families. Geometry here is in physical pixels (logical × scale factor).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "platform/window.hpp"

namespace mirel::platform {

struct Rect {
  Position position;
  Size size;
};

struct Monitor {
  std::optional<std::string> name;  // the output's name, when the system gives one
  Rect bounds;
  Rect work_area;  // the part not taken by panels and docks
  double scale_factor = 1;
};

struct WindowGeometry {
  Rect inner;  // the content area: the web view, without the menu bar
  Rect outer;  // the whole window with its frame
  double scale_factor = 1;
};

// The frame a user sees of a window that draws its own decorations (GTK on Wayland, or on X11
// under a compositing window manager): its surface carries an invisible shadow and resize margin
// around the frame. `parts` are the drawn parts (the content, the title bar) in the surface's own
// coordinates; the frame is the smallest rectangle around them, placed where the surface is.
// Without parts it is the surface.
Rect visible_frame(const Rect& surface, const std::vector<Rect>& parts);

// The window's states as the windowing system reports them.
struct WindowStates {
  bool always_on_top = false;
  bool closable = true;
  bool decorated = true;
  bool enabled = true;
  bool focused = false;
  bool fullscreen = false;
  bool maximizable = true;
  bool maximized = false;
  bool minimizable = true;
  bool minimized = false;
  bool resizable = true;
  bool visible = true;
};

// main thread only. Failures carry the windowing layer's own message.
class Desktop {
 public:
  virtual ~Desktop() = default;

  // Positions cost the X server round trips; sizes and the scale factor are known locally, so
  // they have queries of their own.
  virtual Result<WindowGeometry> geometry(Window& window) const = 0;
  virtual Result<Size> inner_size(Window& window) const = 0;
  virtual Result<double> scale_factor(Window& window) const = 0;
  virtual WindowStates states(Window& window) const = 0;
  virtual Theme theme(Window& window) const = 0;
  // The monitor that holds most of the window; none when the window is not on any.
  virtual Result<std::optional<Monitor>> current_monitor(Window& window) const = 0;
  virtual Result<std::optional<Monitor>> primary_monitor() const = 0;
  virtual Result<std::vector<Monitor>> monitors() const = 0;
  // The pointer on the screen, scaled by `scale_factor`.
  virtual Result<Position> cursor_position(double scale_factor) const = 0;
  // The window's web view inside the window (position relative to the window's content origin).
  virtual Result<Rect> webview_bounds(Window& window) const = 0;
};

}  // namespace mirel::platform
