/*
 * Quotes a command line twice and reads back how its run ended. The arguments become shell words,
 * the joined words become one AppleScript literal, and that literal sits in the script osascript
 * runs. The nesting follows the order of unpacking: AppleScript undoes its escapes first, then the
 * shell undoes its quotes. The outcome is told by comparing with the exact strings the script
 * returns, so the two must change together.
 */
#include "update/privileged_script.hpp"

#include "base/utf8.hpp"

namespace mirel::update {

std::string shell_word(std::string_view text) {
  std::string word = "'";
  for (char c : text) {
    if (c == '\'') {
      // Closes the quoted run, adds an escaped quote and opens a new run, so it's becomes
      // 'it'\''s'. An empty argument still yields '' and keeps its place.
      word += "'\\''";
    } else {
      word += c;
    }
  }
  word += '\'';
  return word;
}

std::string applescript_string(std::string_view text) {
  std::string literal = "\"";
  for (char c : text) {
    switch (c) {
      case '\\':
        literal += "\\\\";
        break;
      case '"':
        literal += "\\\"";
        break;
      case '\n':
        literal += "\\n";
        break;
      case '\r':
        literal += "\\r";
        break;
      default:
        literal += c;
    }
  }
  literal += '"';
  return literal;
}

std::string privileged_script(std::span<const std::string> argv) {
  std::string command;
  for (const auto& arg : argv) {
    if (!command.empty()) command += ' ';
    command += shell_word(arg);
  }
  return "do shell script " + applescript_string(command) + " with administrator privileges";
}

namespace {

bool valid_utf8(std::string_view text) {
  for (std::size_t length = 0; !text.empty(); text.remove_prefix(length)) {
    if (!utf8_sequence(text, length)) return false;
  }
  return true;
}

}  // namespace

std::optional<platform::LaunchCommand> osascript_command(std::span<const std::string> argv) {
  for (const auto& arg : argv) {
    if (!valid_utf8(arg)) return std::nullopt;
  }
  const std::string lines[] = {
      "try",
      "  " + privileged_script(argv),
      "on error number n",
      "  return \"error \" & n",
      "end try",
      "return \"done\"",
  };
  platform::LaunchCommand command{"/usr/bin/osascript", {"osascript"}};
  // osascript takes several -e options as successive lines of one script.
  for (const auto& line : lines) {
    command.argv.push_back("-e");
    command.argv.push_back(line);
  }
  return command;
}

platform::PrivilegedOutcome osascript_outcome(const platform::ExitStatus& status,
                                              std::string_view output) {
  // osascript ends the result it prints with a line feed, which would defeat the exact comparisons
  // below.
  while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) {
    output.remove_suffix(1);
  }
  if (!status.success()) return platform::PrivilegedOutcome::Failed;
  if (output == "done") return platform::PrivilegedOutcome::Done;
  if (output == "error -128") return platform::PrivilegedOutcome::Cancelled;
  return platform::PrivilegedOutcome::Failed;
}

}  // namespace mirel::update
