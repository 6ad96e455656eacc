// How the web view renders, decided once at start from what is known about the machine's GL.
// With software GL (Mesa's llvmpipe, softpipe or swrast; a machine without a GPU render node)
// the engine's accelerated compositing costs most of the first paint, two fifths of the memory
// and a busy core while nothing on the page moves; without it the engine paints on the CPU
// directly, which on such a machine is faster. With hardware GL the engine's default stays.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace mirel::platform {

// What a probe learnt about the GL the engine would use.
struct GlFacts {
  bool software_forced = false;     // LIBGL_ALWAYS_SOFTWARE is true
  bool compositing_forced = false;  // the engine's own WEBKIT_FORCE_COMPOSITING_MODE is set
  bool render_node = false;         // a GPU render node (/dev/dri/renderD*) exists
  // The GL renderer's name, when it was asked for (render node present, nothing forced); absent
  // when it was not asked for or GL could not be started.
  std::optional<std::string> renderer;
};

enum class RenderingPath {
  EngineDefault,  // whatever the engine does on its own (accelerated compositing)
  NoCompositing,  // accelerated compositing off: the engine paints on the CPU
};

// Mesa's reading of a boolean environment variable: "1", "true", "y", "yes" (any case) are true.
bool env_flag_true(const char* value);

// Whether a GL renderer name is one of Mesa's software rasterisers.
bool is_software_renderer(std::string_view renderer);

// Whether the facts known without starting GL leave the decision to the renderer's name.
bool needs_renderer(const GlFacts& facts);

RenderingPath choose_rendering_path(const GlFacts& facts);

const char* rendering_path_name(RenderingPath path);  // "default", "no-compositing"

}  // namespace mirel::platform
