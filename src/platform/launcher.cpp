/*
 * Turns launch data into text for people and open requests into argument vectors; nothing here
 * starts a process. The two command builders put the program at argv[0], then options or a
 * subcommand, and the target last. The macOS one passes on whatever application name it gets,
 * while the Linux one maps the name through a fixed table and fails when it has no row.
 */
#include "platform/launcher.hpp"

#include <array>
#include <cstdio>
#include <string_view>
#include <utility>

namespace mirel::platform {

std::string describe(const ExitStatus& status) {
  if (status.signal != 0) return "signal: " + std::to_string(status.signal);
  return "exit status: " + std::to_string(status.code);
}

std::string describe(const std::vector<std::string>& argv) {
  std::string out;
  for (const std::string& arg : argv) {
    // Even an empty argument adds its two quotes, so `out` is empty only before the first one.
    if (!out.empty()) out += ' ';
    out += '"';
    for (const char c : arg) {
      // Unsigned, so that UTF-8 bytes from 0x80 up do not compare as negative and get escaped;
      // they are copied unchanged.
      const auto byte = static_cast<unsigned char>(c);
      if (c == '"' || c == '\\') {
        out += '\\';
        out += c;
      } else if (c == '\n') {
        out += "\\n";
      } else if (c == '\t') {
        out += "\\t";
      } else if (byte < 0x20 || byte == 0x7f) {
        // Backslash, "x", two digits and the terminator: byte 0x1b becomes \x1b.
        char hex[5];
        std::snprintf(hex, sizeof hex, "\\x%02x", byte);
        out += hex;
      } else {
        out += c;
      }
    }
    out += '"';
  }
  return out;
}

Result<LaunchCommand> macos_open_command(const std::string& target,
                                         const std::optional<std::string>& application) {
  LaunchCommand command{"/usr/bin/open", {"/usr/bin/open"}};
  if (application) {
    command.argv.push_back("-a");
    command.argv.push_back(*application);
  }
  // Whether open(1) ends its options at "--" is not documented: a target that starts with "-"
  // (a relative path: a URL starts with its scheme) is written as "./-..." instead, the same file
  // whichever way open reads its arguments.
  command.argv.push_back(target.starts_with('-') ? "./" + target : target);
  return command;
}

namespace {

struct LinuxProgram {
  std::string_view application;  // as the links program table names it
  std::string_view program;      // what runs here
  std::string_view subcommand;   // placed before the target when not empty
};

// Names match exactly, case included: "Firefox" is found, "firefox" is not. A new row needs the
// array size raised too.
constexpr std::array<LinuxProgram, 11> kLinuxPrograms{{
    {"open", "xdg-open", ""},
    {"start", "start", ""},
    {"xdg-open", "xdg-open", ""},
    {"gio", "gio", "open"},
    {"gnome-open", "gnome-open", ""},
    {"kde-open", "kde-open", ""},
    {"wslview", "wslview", ""},
    {"Firefox", "firefox", ""},
    {"Google Chrome", "google-chrome", ""},
    {"Chromium", "chromium", ""},
    {"Safari", "safari", ""},
}};

}  // namespace

Result<LaunchCommand> linux_open_command(const std::string& target,
                                         const std::optional<std::string>& application) {
  if (target.starts_with('-')) {
    return fail("a target that begins with \"-\" cannot be handed to the launcher");
  }
  std::string_view program = "xdg-open";
  std::string_view subcommand;
  if (application) {
    const LinuxProgram* found = nullptr;
    for (const auto& p : kLinuxPrograms) {
      if (p.application == *application) found = &p;
    }
    if (!found) return fail("no program for the application " + *application);
    program = found->program;
    subcommand = found->subcommand;
  }
  // For "gio" and target "a.txt" the vector becomes gio, open, a.txt; without a subcommand the
  // target follows argv[0] directly.
  LaunchCommand command{std::string(program), {std::string(program)}};
  if (!subcommand.empty()) command.argv.emplace_back(subcommand);
  command.argv.push_back(target);
  return command;
}

}  // namespace mirel::platform
