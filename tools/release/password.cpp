/*
 * Obtains the secret key's password from a file, the environment or the terminal, in that order;
 * the first source present decides, and its failure does not lead on to the next. At the terminal,
 * ask turns echo off and shares the old settings with a signal handler through two globals, so one
 * prompt at a time can be open.
 */
#include "password.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "files.hpp"

namespace mirel::release {
namespace {

// Takes the text by value so that its own copy can be wiped; `abc\r\nnote` gives `abc`, and a text
// without a line end is used whole.
std::string first_line(std::string text) {
  const auto end = text.find_first_of("\r\n");
  std::string line = text.substr(0, end);
  wipe(text);
  return line;
}

// The terminal's settings while echo is off, for a Ctrl-C at the prompt: the handler puts them
// back before the signal ends the program, so the user's terminal does not stay silent.
int g_tty = -1;
// Meaningful only while g_tty is not negative; ask fills it before setting g_tty and installing
// the handlers.
termios g_saved{};

extern "C" void restore_and_reraise(int signal_number) {
  if (g_tty >= 0) ::tcsetattr(g_tty, TCSAFLUSH, &g_saved);
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

// One line from the terminal with echo off; restores the terminal's settings afterwards.
Result<std::string> ask(int tty, const char* prompt) {
  (void)!::write(tty, prompt, std::strlen(prompt));
  termios saved{};
  const bool is_terminal = ::tcgetattr(tty, &saved) == 0;
  using Handler = void (*)(int);
  Handler previous[3] = {};
  constexpr int kSignals[3] = {SIGINT, SIGTERM, SIGHUP};
  if (is_terminal) {
    g_saved = saved;
    g_tty = tty;
    for (int i = 0; i < 3; ++i) previous[i] = std::signal(kSignals[i], restore_and_reraise);
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // Canonical mode leaves backspace to the terminal, so read delivers the edited line.
    quiet.c_lflag |= ICANON;
    ::tcsetattr(tty, TCSAFLUSH, &quiet);
  }
  std::string line;
  char c = 0;
  bool ended = false;
  for (;;) {
    const ssize_t n = ::read(tty, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (c == '\n') {
      ended = true;
      break;
    }
    line.push_back(c);
  }
  c = 0;
  if (is_terminal) {
    ::tcsetattr(tty, TCSAFLUSH, &saved);
    for (int i = 0; i < 3; ++i) std::signal(kSignals[i], previous[i]);
    g_tty = -1;
  }
  (void)!::write(tty, "\n", 1);
  // Enter alone gives an empty password; only end of input or a read error with nothing typed
  // fails.
  if (!ended && line.empty()) return fail("no password was entered");
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace

// sodium_memzero is used because a plain memset before clear() could be optimised away.
void wipe(std::string& secret) {
  if (!secret.empty()) sodium_memzero(secret.data(), secret.size());
  secret.clear();
}

// confirm affects the terminal only: a password from a file or the environment is not asked for
// twice.
Result<std::string> read_password(const PasswordSource& source, const char* prompt, bool confirm) {
  if (source.file) {
    auto text = read_small_file(*source.file, 4096);
    if (!text) return fail("cannot read the password file " + text.error().message);
    return first_line(std::move(*text));
  }
  if (const char* value = std::getenv(kPasswordVariable)) return std::string(value);

  const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (tty < 0) {
    return fail(
        "the secret key needs a password and there is no terminal to ask for it: use "
        "--password-file FILE or the environment variable MIREL_RELEASE_PASSWORD");
  }
  auto first = ask(tty, prompt);
  if (first && confirm) {
    auto again = ask(tty, "Password (again): ");
    if (!again) {
      first = std::unexpected(again.error());
    } else if (*again != *first) {
      wipe(*first);
      first = fail("the two passwords differ");
    }
    if (again) wipe(*again);
  }
  ::close(tty);
  return first;
}

}  // namespace mirel::release
