// The frame a user sees of a window that draws its own decorations, from its surface and the
// parts drawn inside it.
#include <gtest/gtest.h>

#include "platform/desktop.hpp"

namespace mirel::platform {
namespace {

Rect rect(double x, double y, double w, double h) {
  return {{x, y}, {w, h}};
}

TEST(VisibleFrame, IsThePartsWithoutTheShadowAround) {
  const struct {
    const char* name;
    Rect surface;
    std::vector<Rect> parts;
    Rect expect;
  } cases[] = {
      // GTK on Wayland, Adwaita, 1100 by 780 of web view under a menu bar: a 1152 by 895
      // surface, 26 pixels of shadow at the sides, 23 above and 29 below.
      {"title bar and content",
       rect(0, 0, 1152, 895),
       {rect(26, 60, 1100, 806), rect(26, 23, 1100, 37)},
       rect(26, 23, 1100, 843)},
      {"the surface's place moves the frame",
       rect(300, 200, 1152, 895),
       {rect(26, 23, 1100, 843)},
       rect(326, 223, 1100, 843)},
      {"no parts: the surface", rect(5, 6, 700, 500), {}, rect(5, 6, 700, 500)},
      {"empty parts count for nothing",
       rect(0, 0, 700, 500),
       {rect(10, 10, 0, 0)},
       rect(0, 0, 700, 500)},
      {"a part past the surface is cut to it",
       rect(0, 0, 700, 500),
       {rect(-5, 10, 800, 400)},
       rect(0, 10, 700, 400)},
      {"a part wholly outside leaves the surface",
       rect(0, 0, 700, 500),
       {rect(900, 900, 10, 10)},
       rect(0, 0, 700, 500)},
  };
  for (const auto& c : cases) {
    const Rect got = visible_frame(c.surface, c.parts);
    EXPECT_EQ(got.position.x, c.expect.position.x) << c.name;
    EXPECT_EQ(got.position.y, c.expect.position.y) << c.name;
    EXPECT_EQ(got.size, c.expect.size) << c.name;
  }
}

}  // namespace
}  // namespace mirel::platform
