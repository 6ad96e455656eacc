// What the rendering path's probe adds to start-up: the facts read at once (environment, render
// nodes; on the main thread before the toolkit starts), the GL renderer's query (on a thread of
// its own while the toolkit starts; only with a render node) and the driver's warm-up (on a thread
// of its own while the toolkit starts, without a render node), each the first time in a fresh
// process, as at start. Prints microseconds.
#include <chrono>
#include <cstdio>
#include <cstring>

#include "platform/gtk/gl_probe.hpp"

int main(int argc, char** argv) {
  using Clock = std::chrono::steady_clock;
  const auto micros = [](Clock::duration d) {
    return static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(d).count());
  };
  const bool query = argc > 1 && std::strcmp(argv[1], "query") == 0;
  const bool warm = argc > 1 && std::strcmp(argv[1], "warm") == 0;
  const auto start = Clock::now();
  if (warm) {
    mirel::platform::gtk::warm_gl_driver();
    std::printf("%lld\n", micros(Clock::now() - start));
  } else if (query) {
    const auto name = mirel::platform::gtk::egl_renderer_name();
    std::printf("%lld %s\n", micros(Clock::now() - start), name ? name->c_str() : "(none)");
  } else {
    mirel::platform::gtk::GlProbe probe;
    probe.read();
    const auto& facts = probe.facts();
    std::printf("%lld %s\n", micros(Clock::now() - start),
                facts.render_node ? "render node" : "no render node");
  }
  return 0;
}
