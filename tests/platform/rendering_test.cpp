/*
 * Checks how facts about the machine's GL lead either to no compositing or to the engine's
 * default. The facts are gathered in two stages: needs_renderer tells from the cheap ones whether
 * GL must be started to learn the renderer's name, and choose_rendering_path decides on the
 * completed set. Facts a case doesn't name keep their defaults.
 */
#include "platform/rendering.hpp"

#include <gtest/gtest.h>

namespace mirel::platform {
namespace {

TEST(RenderingPath, SoftwareGlTurnsCompositingOffAndHardwareKeepsTheEngineDefault) {
  struct Case {
    const char* what;
    GlFacts facts;
    RenderingPath expected;
  };
  // The last row has no render node either, yet the forced compositing wins over that. A forced
  // software renderer likewise wins over a hardware name, and an empty renderer counts as unknown,
  // not as software.
  const Case cases[] = {
      {"no render node (Xvfb, a VM without a GPU)", {}, RenderingPath::NoCompositing},
      {"llvmpipe on a render node",
       {.render_node = true, .renderer = "llvmpipe (LLVM 15.0.6, 256 bits)"},
       RenderingPath::NoCompositing},
      {"softpipe", {.render_node = true, .renderer = "softpipe"}, RenderingPath::NoCompositing},
      {"swrast", {.render_node = true, .renderer = "Mesa swrast"}, RenderingPath::NoCompositing},
      {"Mesa's old software rasteriser",
       {.render_node = true, .renderer = "Software Rasterizer"},
       RenderingPath::NoCompositing},
      {"LIBGL_ALWAYS_SOFTWARE beside a GPU",
       {.software_forced = true, .render_node = true, .renderer = "AMD Radeon RX 6600 (radeonsi)"},
       RenderingPath::NoCompositing},
      {"hardware GL",
       {.render_node = true, .renderer = "Mesa Intel(R) UHD Graphics 620 (KBL GT2)"},
       RenderingPath::EngineDefault},
      {"another vendor's GL",
       {.render_node = true, .renderer = "NVIDIA GeForce RTX 3060/PCIe/SSE2"},
       RenderingPath::EngineDefault},
      {"a render node whose GL could not be started: the engine decides",
       {.render_node = true},
       RenderingPath::EngineDefault},
      {"the user forces the engine's compositing on software GL",
       {.compositing_forced = true},
       RenderingPath::EngineDefault},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(choose_rendering_path(c.facts), c.expected) << c.what;
  }
}

TEST(RenderingPath, OnlyARenderNodeWithNothingForcedNeedsGlStarted) {
  EXPECT_TRUE(needs_renderer({.render_node = true}));
  // In these three cases the path is settled without the renderer's name, so starting GL would add
  // nothing.
  EXPECT_FALSE(needs_renderer({}));
  EXPECT_FALSE(needs_renderer({.software_forced = true, .render_node = true}));
  EXPECT_FALSE(needs_renderer({.compositing_forced = true, .render_node = true}));
}

TEST(RenderingPath, EnvironmentFlagsReadAsMesaReadsThem) {
  for (const char* yes : {"1", "true", "TRUE", "y", "Yes"}) EXPECT_TRUE(env_flag_true(yes)) << yes;
  // Only the accepted words count, in any case: "2" and "on" read as false.
  for (const char* no : {"0", "false", "no", "", "2", "on"}) EXPECT_FALSE(env_flag_true(no)) << no;
  // getenv returns null for an unset variable, which must read as false.
  EXPECT_FALSE(env_flag_true(nullptr));
}

}  // namespace
}  // namespace mirel::platform
