#include "platform/rendering.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace mirel::platform {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

}  // namespace

bool env_flag_true(const char* value) {
  if (!value) return false;
  const std::string v = lower(value);
  return v == "1" || v == "true" || v == "y" || v == "yes";
}

bool is_software_renderer(std::string_view renderer) {
  // Mesa names them "llvmpipe (LLVM 15.0.6, 256 bits)", "softpipe", "Software Rasterizer" or
  // with the swrast driver's name.
  static constexpr std::array<std::string_view, 4> kSoftware{"llvmpipe", "softpipe", "swrast",
                                                             "software rasterizer"};
  const std::string name = lower(renderer);
  return std::any_of(kSoftware.begin(), kSoftware.end(),
                     [&](std::string_view s) { return name.find(s) != std::string::npos; });
}

bool needs_renderer(const GlFacts& facts) {
  return !facts.compositing_forced && !facts.software_forced && facts.render_node;
}

RenderingPath choose_rendering_path(const GlFacts& facts) {
  // The user asked the engine for compositing: theirs to decide.
  if (facts.compositing_forced) return RenderingPath::EngineDefault;
  // Without a render node Mesa has nothing but its software rasterisers.
  if (facts.software_forced || !facts.render_node) return RenderingPath::NoCompositing;
  // GL that could not be started at all is left to the engine, which falls back on its own.
  if (facts.renderer && is_software_renderer(*facts.renderer)) return RenderingPath::NoCompositing;
  return RenderingPath::EngineDefault;
}

const char* rendering_path_name(RenderingPath path) {
  return path == RenderingPath::NoCompositing ? "no-compositing" : "default";
}

}  // namespace mirel::platform
