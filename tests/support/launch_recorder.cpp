// A stand-in for the system launcher. Appends one JSON line to the file named by
// LAUNCH_RECORDER_LOG: its argument vector, where its standard streams lead, the descriptors it
// inherited beyond them, SIGPIPE's disposition and whether any signal was blocked. An argument
// that holds "recorder-exit=N" makes it exit with N; "recorder-signal=N" makes it die of signal N;
// "recorder-stdout" makes it write the line to its standard output as well.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>

namespace {

std::string target_of(int fd) {
  char buffer[4096] = {};
#if defined(__linux__)
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = readlink(link.c_str(), buffer, sizeof buffer - 1);
  return n < 0 ? "closed" : std::string(buffer, static_cast<std::size_t>(n));
#else
  // Darwin: the path of what the descriptor has open (a buffer of at least MAXPATHLEN).
  if (fcntl(fd, F_GETFD) == -1) return "closed";
  return fcntl(fd, F_GETPATH, buffer) == 0 ? std::string(buffer) : "unnamed";
#endif
}

// The open descriptors above the standard streams.
nlohmann::json inherited_descriptors() {
  nlohmann::json inherited = nlohmann::json::array();
#if defined(__linux__)
  if (DIR* dir = opendir("/proc/self/fd")) {
    const int own = dirfd(dir);
    while (dirent* entry = readdir(dir)) {
      if (entry->d_name[0] == '.') continue;
      const int fd = std::atoi(entry->d_name);
      if (fd > 2 && fd != own) inherited.push_back(fd);
    }
    closedir(dir);
  }
#else
  const long limit = sysconf(_SC_OPEN_MAX);
  for (int fd = 3; fd < (limit > 0 && limit < 65536 ? limit : 65536); ++fd) {
    if (fcntl(fd, F_GETFD) != -1) inherited.push_back(fd);
  }
#endif
  return inherited;
}

}  // namespace

int main(int argc, char** argv) {
  nlohmann::json line;
  line["argv"] = nlohmann::json::array();
  for (int i = 0; i < argc; ++i) line["argv"].push_back(argv[i]);
  line["stdio"] = {target_of(0), target_of(1), target_of(2)};
  line["inherited"] = inherited_descriptors();
  struct sigaction pipe_action {};
  sigaction(SIGPIPE, nullptr, &pipe_action);
  line["sigpipe"] = pipe_action.sa_handler == SIG_IGN   ? "ignored"
                    : pipe_action.sa_handler == SIG_DFL ? "default"
                                                        : "handled";
  sigset_t blocked;
  sigprocmask(SIG_BLOCK, nullptr, &blocked);
  bool any_blocked = false;
  for (int s = 1; s < 32; ++s) any_blocked = any_blocked || sigismember(&blocked, s);
  line["blocked"] = any_blocked;
  // A switch the shell sets for its own engine only (GDK_GL, with software GL).
  const char* gdk_gl = std::getenv("GDK_GL");
  line["gdk_gl"] = gdk_gl ? nlohmann::json(gdk_gl) : nlohmann::json();

  if (const char* log = std::getenv("LAUNCH_RECORDER_LOG")) {
    const std::string text = line.dump() + "\n";
    const int fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
      [[maybe_unused]] auto written = write(fd, text.data(), text.size());
      close(fd);
    }
  }
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "recorder-stdout") == 0) {
      const std::string text = line.dump() + "\n";
      [[maybe_unused]] auto written = write(STDOUT_FILENO, text.data(), text.size());
    }
  }
  for (int i = 1; i < argc; ++i) {
    if (const char* exit = std::strstr(argv[i], "recorder-exit=")) return std::atoi(exit + 14);
    if (const char* sig = std::strstr(argv[i], "recorder-signal=")) {
      signal(std::atoi(sig + 16), SIG_DFL);
      raise(std::atoi(sig + 16));
    }
  }
  return 0;
}
