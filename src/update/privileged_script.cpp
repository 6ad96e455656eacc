/*
 * Builds the AppleScript command in two layers of quoting, first for the shell and then for
 * AppleScript, which undoes its own layer before the shell sees the text.
 */
#include "update/privileged_script.hpp"

namespace mirel::update {

std::string shell_word(std::string_view text) {
  std::string word = "'";
  for (char c : text) {
    if (c == '\'') {
      // `it's` becomes `'it'\''s'`; applescript_string later doubles that backslash.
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
    // Even an empty first argument gives `''`, so the separator is not lost.
    if (!command.empty()) command += ' ';
    command += shell_word(arg);
  }
  return "do shell script " + applescript_string(command) + " with administrator privileges";
}

}  // namespace mirel::update
