// The probe behind the rendering path (platform/rendering.hpp): what is known about the GL the
// engine would use. The environment and the render nodes are read at once (microseconds); only
// with a render node is GL itself started to ask its renderer's name, on a thread of its own
// while the toolkit starts, since loading a GL driver takes tens of milliseconds.
#pragma once

#include <optional>
#include <string>
#include <thread>

#include "platform/rendering.hpp"

namespace mirel::platform::gtk {

// The GL renderer's name from EGL (a context without a surface), or absent when EGL or GL could
// not be started. Any thread; tens of milliseconds the first time in a process.
std::optional<std::string> egl_renderer_name();

// Loads the GL driver the engine is about to load, and keeps it loaded: tens of milliseconds
// taken off the main thread while the toolkit starts. Any thread.
void warm_gl_driver();

// Whether /dev/dri holds a render node.
bool has_render_node();

class GlProbe {
 public:
  GlProbe() = default;
  GlProbe(const GlProbe&) = delete;
  GlProbe& operator=(const GlProbe&) = delete;
  ~GlProbe();

  // Reads the environment and the render nodes (microseconds).
  void read();
  // Whether the facts read leave the decision to the renderer's name.
  bool needs_renderer() const { return platform::needs_renderer(facts_); }
  // After read(): starts the renderer's query on a thread when the decision needs it, else
  // loads the GL driver the engine will load (warm_gl_driver) on a thread.
  void start();
  // The facts, waiting for the renderer's query if one is on its way. Call after start().
  const GlFacts& facts();

 private:
  GlFacts facts_;
  std::thread query_;
  std::thread warm_;
};

}  // namespace mirel::platform::gtk
