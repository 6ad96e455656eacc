// Windows, screens and the pointer as AppKit sees them, in physical pixels with a top-left
// origin: AppKit works in points from the bottom left of the primary screen, which the backing
// scale factor and the flip of macos_rules turn into the program's space.
#include "platform/macos/internal.hpp"
#include "platform/macos_rules.hpp"

namespace mirel::platform::macos {
namespace {

constexpr const char* kWindowGone = "the window is gone";

Rect rect_of(NSRect r) {
  return {{r.origin.x, r.origin.y}, {r.size.width, r.size.height}};
}

double primary_height() {
  NSArray<NSScreen*>* screens = NSScreen.screens;
  return screens.count ? screens[0].frame.size.height : 0;
}

// A rectangle of AppKit's screen space in the program's: flipped, then in physical pixels.
Rect screen_rect(NSRect r, double scale) {
  return to_physical(flip_rect(rect_of(r), primary_height()), scale);
}

Monitor to_monitor(NSScreen* screen) {
  Monitor out;
  out.name = std_string(screen.localizedName);
  out.scale_factor = screen.backingScaleFactor;
  out.bounds = screen_rect(screen.frame, out.scale_factor);
  out.work_area = screen_rect(screen.visibleFrame, out.scale_factor);
  return out;
}

MacWindowImpl* live_window(Window& window) {
  auto* impl = dynamic_cast<MacWindowImpl*>(&window);
  return impl && impl->native() ? impl : nullptr;
}

// The web view's rectangle in the content view, from its top left, in points.
Rect webview_rect(MacWindowImpl& impl) {
  NSView* content = impl.native().contentView;
  const NSRect frame = static_cast<MacWebViewImpl&>(impl.webview()).native().frame;
  const double y = content.isFlipped
                       ? frame.origin.y
                       : content.bounds.size.height - frame.origin.y - frame.size.height;
  return {{frame.origin.x, y}, {frame.size.width, frame.size.height}};
}

class MacDesktop final : public Desktop {
 public:
  Result<WindowGeometry> geometry(Window& window) const override {
    MacWindowImpl* impl = live_window(window);
    if (!impl) return fail(kWindowGone);
    NSWindow* native = impl->native();
    WindowGeometry out;
    out.scale_factor = impl->scale();
    out.outer = screen_rect(native.frame, out.scale_factor);
    // The content area is the web view's: it fills the content view.
    out.inner = screen_rect([native contentRectForFrameRect:native.frame], out.scale_factor);
    return out;
  }

  Result<Size> inner_size(Window& window) const override {
    MacWindowImpl* impl = live_window(window);
    if (!impl) return fail(kWindowGone);
    return to_physical(webview_rect(*impl), impl->scale()).size;
  }

  Result<double> scale_factor(Window& window) const override {
    MacWindowImpl* impl = live_window(window);
    if (!impl) return fail(kWindowGone);
    return impl->scale();
  }

  WindowStates states(Window& window) const override {
    WindowStates out;
    MacWindowImpl* impl = live_window(window);
    if (!impl) {
      out.visible = false;
      return out;
    }
    NSWindow* native = impl->native();
    const NSWindowStyleMask style = native.styleMask;
    out.always_on_top = native.level > NSNormalWindowLevel;
    out.closable = (style & NSWindowStyleMaskClosable) != 0;
    out.decorated = (style & NSWindowStyleMaskTitled) != 0;
    out.enabled = !native.ignoresMouseEvents;
    out.focused = native.keyWindow;
    out.fullscreen = (style & NSWindowStyleMaskFullScreen) != 0;
    out.maximizable = [native standardWindowButton:NSWindowZoomButton].enabled;
    out.maximized = native.zoomed;
    out.minimizable = (style & NSWindowStyleMaskMiniaturizable) != 0;
    out.minimized = native.miniaturized;
    out.resizable = (style & NSWindowStyleMaskResizable) != 0;
    out.visible = native.visible;
    return out;
  }

  Theme theme(Window& window) const override {
    auto* impl = dynamic_cast<MacWindowImpl*>(&window);
    return impl ? impl->theme() : Theme::Light;
  }

  Result<std::optional<Monitor>> current_monitor(Window& window) const override {
    MacWindowImpl* impl = live_window(window);
    if (!impl) return fail(kWindowGone);
    NSScreen* screen = impl->native().screen;  // the screen with most of the window, or nil
    if (!screen) return std::optional<Monitor>{};
    return std::optional<Monitor>(to_monitor(screen));
  }

  Result<std::optional<Monitor>> primary_monitor() const override {
    // The first screen is the one with the menu bar, whose bottom left is the origin.
    NSArray<NSScreen*>* screens = NSScreen.screens;
    if (screens.count == 0) return std::optional<Monitor>{};
    return std::optional<Monitor>(to_monitor(screens[0]));
  }

  Result<std::vector<Monitor>> monitors() const override {
    std::vector<Monitor> out;
    for (NSScreen* screen in NSScreen.screens) out.push_back(to_monitor(screen));
    return out;
  }

  Result<Position> cursor_position(double scale_factor) const override {
    const NSPoint p = NSEvent.mouseLocation;
    const Position top_left = flip_point({p.x, p.y}, primary_height());
    return Position{top_left.x * scale_factor, top_left.y * scale_factor};
  }

  Result<Rect> webview_bounds(Window& window) const override {
    MacWindowImpl* impl = live_window(window);
    if (!impl) return fail(kWindowGone);
    return to_physical(webview_rect(*impl), impl->scale());
  }
};

}  // namespace

Desktop* MacApp::desktop() {
  static MacDesktop desktop;
  return &desktop;
}

}  // namespace mirel::platform::macos
