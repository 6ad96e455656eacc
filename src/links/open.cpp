/*
 * Decides whether and how a target may be opened, without running anything. The arguments are read
 * first, then the optional program text is folded and looked up in a fixed table, then the path is
 * searched with the scope's pattern, and last the launcher builds the command. The first failing
 * step returns its text, and nothing is kept between calls.
 */
#include "links/open.hpp"

#include <fmt/format.h>

#include <array>

namespace mirel::links {
namespace {

struct Program {
  std::string_view with;  // lower case
  std::string_view application;
};

constexpr std::array<Program, 12> kPrograms{{
    {"open", "open"},
    {"start", "start"},
    {"xdg-open", "xdg-open"},
    {"gio", "gio"},
    {"gnome-open", "gnome-open"},
    {"kde-open", "kde-open"},
    {"wslview", "wslview"},
    {"firefox", "Firefox"},
    {"chrome", "Google Chrome"},
    {"google chrome", "Google Chrome"},
    {"chromium", "Chromium"},
    {"safari", "Safari"},
}};

// Lower case as far as it matters for the table: every name in it is ASCII, and the one other
// character whose lower case is ASCII is U+212A KELVIN SIGN ("k"). Anything else non-ASCII is
// kept, so it matches nothing.
std::string fold(std::string_view text) {
  constexpr std::string_view kKelvin = "\xE2\x84\xAA";
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text.substr(i, kKelvin.size()) == kKelvin) {
      out += 'k';
      // The loop's own increment adds the third byte of the sign.
      i += kKelvin.size() - 1;
      continue;
    }
    const char c = text[i];
    out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return out;
}

}  // namespace

// The result views the static table, not the argument, so it stays valid after with is gone. The
// whole text must match: FireFox gives Firefox, but a trailing space gives nothing.
std::optional<std::string_view> application_for(std::string_view with) {
  const std::string folded = fold(with);
  for (const auto& p : kPrograms) {
    if (p.with == folded) return p.application;
  }
  return std::nullopt;
}

std::string scope_error(std::string_view validation) {
  return fmt::format(
      "Scoped command argument at position {} was found, but failed regex validation {}", 0,
      validation);
}

std::string launcher_error(const platform::LaunchCommand& command,
                           const platform::ExitStatus& status) {
  return fmt::format("Launcher {} failed with {}", platform::describe(command.argv),
                     platform::describe(status));
}

Result<platform::LaunchCommand> prepare_open(const bridge::Invocation& call, const OpenScope& scope,
                                             const platform::Launcher& launcher) {
  auto path = call.arg<std::string>("path");
  if (!path) return std::unexpected(path.error());
  auto with = call.optional_arg<std::string>("with");
  if (!with) return std::unexpected(with.error());
  std::optional<std::string> application;
  // Without a program text, application stays empty and goes to the launcher like that.
  if (*with) {
    auto found = application_for(**with);
    if (!found) return fail(call.arg_error("with", fmt::format("unknown program {}", **with)));
    application = std::string(*found);
  }
  // With no pattern there is no source to quote, so a fixed text takes its place.
  if (!scope.pattern) return fail(scope_error("bridge^"));
  // Only the path is checked against the scope; the program was already limited by the table.
  if (!scope.pattern->is_match(*path)) return fail(scope_error(scope.pattern->source()));
  return launcher.open_command(*path, application);
}

}  // namespace mirel::links
