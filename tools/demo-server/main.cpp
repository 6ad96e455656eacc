// Serves the demo notes web app (a folder of static files) on the loopback interface, for
// scripts/run.sh, the engine tests and the start-up benchmark. Usage:
//   demo-server [--port N] [--root DIR]
// Port 0 picks a free port. Prints "listening on http://127.0.0.1:PORT" once it accepts
// connections, and stops on SIGINT or SIGTERM.
#include <httplib.h>
#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

namespace {

int usage() {
  std::fprintf(stderr, "usage: demo-server [--port N] [--root DIR]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int port = MIREL_DEMO_DEFAULT_PORT;
  std::string root = MIREL_DEMO_DEFAULT_ROOT;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (i + 1 >= argc) return usage();
    if (arg == "--port") {
      char* end = nullptr;
      const long value = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || value < 0 || value > 65535) return usage();
      port = static_cast<int>(value);
    } else if (arg == "--root") {
      root = argv[++i];
    } else {
      return usage();
    }
  }

  httplib::Server server;
  if (!server.set_mount_point("/", root)) {
    std::fprintf(stderr, "demo-server: %s is not a folder\n", root.c_str());
    return 1;
  }
  server.set_default_headers({{"Cache-Control", "no-store"}});
  const int bound = port == 0 ? server.bind_to_any_port("127.0.0.1")
                              : (server.bind_to_port("127.0.0.1", port) ? port : -1);
  if (bound < 0) {
    std::fprintf(stderr, "demo-server: cannot listen on 127.0.0.1:%d\n", port);
    return 1;
  }
  // Signals are taken by one thread with sigwait, so stopping runs outside a signal handler.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::thread([&server, signals] {
    int received = 0;
    sigwait(&signals, &received);
    server.stop();
  }).detach();
  std::printf("listening on http://127.0.0.1:%d\n", bound);
  std::fflush(stdout);
  return server.listen_after_bind() ? 0 : 1;
}
