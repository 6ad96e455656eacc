/*
 * Computes the rectangle that the visible parts of a surface cover together, clipped to that
 * surface.
 */
#include <algorithm>

#include "platform/desktop.hpp"

namespace mirel::platform {

Rect visible_frame(const Rect& surface, const std::vector<Rect>& parts) {
  bool any = false;
  double left = 0, top = 0, right = 0, bottom = 0;
  for (const Rect& part : parts) {
    if (part.size.width <= 0 || part.size.height <= 0) continue;
    const double r = part.position.x + part.size.width;
    const double b = part.position.y + part.size.height;
    left = any ? std::min(left, part.position.x) : part.position.x;
    top = any ? std::min(top, part.position.y) : part.position.y;
    right = any ? std::max(right, r) : r;
    bottom = any ? std::max(bottom, b) : b;
    any = true;
  }
  if (!any) return surface;
  // Never outside the surface: a part that overflows it is not drawn there.
  left = std::max(left, 0.0);
  top = std::max(top, 0.0);
  right = std::min(right, surface.size.width);
  bottom = std::min(bottom, surface.size.height);
  // Parts that lie wholly outside leave nothing, which counts like having no parts.
  if (right <= left || bottom <= top) return surface;
  // Parts are relative to the surface: one at (10, 10) of 780 by 580 in a surface at (100, 50)
  // gives (110, 60) with the same size.
  return {{surface.position.x + left, surface.position.y + top}, {right - left, bottom - top}};
}

}  // namespace mirel::platform
