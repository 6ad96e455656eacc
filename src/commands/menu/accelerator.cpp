/*
 * Turns accelerator text into a platform shortcut in one pass from left to right. tokens_of cuts
 * the text at the plus signs, and parse_accelerator tries each part first as a modifier, then as a
 * key. Modifiers gather as bits in any order, and the key closes the list. Names are compared in
 * lower case, so the tables must hold lower-case entries.
 */
#include "commands/menu/accelerator.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <utility>
#include <vector>

namespace mirel::commands::menu {
namespace {

using platform::kAlt;
using platform::kControl;
using platform::kPrimary;
using platform::kShift;
using platform::kSuper;

// The character goes through unsigned char because std::tolower is undefined for negative values,
// which bytes above 127 can be.
std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Several spellings share one bit, which is how parse_accelerator notices a repeat. "CmdOrCtrl"
// gives the primary modifier, but "Cmd" alone gives the logo key.
std::optional<unsigned> modifier_of(std::string_view token) {
  static const std::vector<std::pair<std::string_view, unsigned>> names = {
      {"cmdorctrl", kPrimary},
      {"commandorcontrol", kPrimary},
      {"cmdorcontrol", kPrimary},
      {"commandorctrl", kPrimary},
      {"ctrl", kControl},
      {"control", kControl},
      {"shift", kShift},
      {"alt", kAlt},
      {"option", kAlt},
      {"super", kSuper},
      {"cmd", kSuper},
      {"command", kSuper},
      {"meta", kSuper},
  };
  const std::string name = lower(token);
  for (const auto& [n, m] : names) {
    if (n == name) return m;
  }
  return std::nullopt;
}

// The key's name as the toolkit's key tables write it.
std::optional<std::string> key_of(std::string_view token) {
  // One byte is a letter, a digit or punctuation. "N" and "n" both give "n": a capital does not
  // imply Shift.
  if (token.size() == 1) {
    const unsigned char c = static_cast<unsigned char>(token[0]);
    if (std::isalpha(c)) return std::string(1, static_cast<char>(std::tolower(c)));
    if (std::isdigit(c)) return std::string(1, static_cast<char>(c));
    static const std::vector<std::pair<char, std::string_view>> punctuation = {
        {'+', "plus"},        {'-', "minus"},       {'=', "equal"},        {',', "comma"},
        {'.', "period"},      {'/', "slash"},       {'\\', "backslash"},   {';', "semicolon"},
        {'\'', "apostrophe"}, {'[', "bracketleft"}, {']', "bracketright"}, {'`', "grave"},
    };
    for (const auto& [ch, name] : punctuation) {
      if (ch == static_cast<char>(c)) return std::string(name);
    }
    return std::nullopt;
  }
  const std::string name = lower(token);
  // Takes "f" and one or two digits, so std::stoi cannot overflow. "F12" gives "F12"; "F0", "F05"
  // and "F25" are refused. A plain "f" was already handled as a letter.
  if (name.size() >= 2 && name.size() <= 3 && name[0] == 'f' &&
      std::all_of(name.begin() + 1, name.end(), [](unsigned char c) { return std::isdigit(c); })) {
    const int n = std::stoi(name.substr(1));
    if (n >= 1 && n <= 24 && name[1] != '0') return "F" + std::to_string(n);
    return std::nullopt;
  }
  static const std::vector<std::pair<std::string_view, std::string_view>> names = {
      {"plus", "plus"},
      {"minus", "minus"},
      {"equal", "equal"},
      {"comma", "comma"},
      {"period", "period"},
      {"slash", "slash"},
      {"backslash", "backslash"},
      {"semicolon", "semicolon"},
      {"quote", "apostrophe"},
      {"bracketleft", "bracketleft"},
      {"bracketright", "bracketright"},
      {"backquote", "grave"},
      {"enter", "Return"},
      {"return", "Return"},
      {"space", "space"},
      {"tab", "Tab"},
      {"backspace", "BackSpace"},
      {"delete", "Delete"},
      {"del", "Delete"},
      {"escape", "Escape"},
      {"esc", "Escape"},
      {"insert", "Insert"},
      {"home", "Home"},
      {"end", "End"},
      {"pageup", "Page_Up"},
      {"pagedown", "Page_Down"},
      {"up", "Up"},
      {"down", "Down"},
      {"left", "Left"},
      {"right", "Right"},
      {"arrowup", "Up"},
      {"arrowdown", "Down"},
      {"arrowleft", "Left"},
      {"arrowright", "Right"},
  };
  for (const auto& [n, key] : names) {
    if (n == name) return std::string(key);
  }
  return std::nullopt;
}

// Splits at "+"; a "+" right after a separator (or alone) is the plus key itself.
std::vector<std::string_view> tokens_of(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  // The bound includes text.size() so that a separator at the very end yields one more, empty
  // part: "Ctrl+" becomes "Ctrl" and "", which parse_accelerator refuses.
  while (start <= text.size()) {
    std::size_t end = text.find('+', start);
    // In "Ctrl++" the first "+" ends "Ctrl" and the search resumes at index 5, where it finds the
    // second "+" at once. Moving end to 6 makes that character a part of its own instead of an
    // empty one.
    if (end == start && start < text.size()) end = start + 1;  // "+" as a key
    if (end == std::string_view::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    if (end >= text.size()) break;
    start = end + 1;
  }
  return out;
}

// Allows spaces around the parts, so "Ctrl + N" reads like "Ctrl+N". Text of spaces alone becomes
// empty.
std::string trimmed(std::string_view token) {
  std::size_t a = 0, b = token.size();
  while (a < b && std::isspace(static_cast<unsigned char>(token[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(token[b - 1]))) --b;
  return std::string(token.substr(a, b - a));
}

}  // namespace

Result<platform::Shortcut> parse_accelerator(std::string_view text) {
  // The length is limited before any splitting or copying of the text.
  if (text.size() > 256) return fail("the accelerator is longer than 256 bytes");
  if (trimmed(text).empty()) return fail("the accelerator is empty");
  platform::Shortcut out;
  bool have_key = false;
  for (std::string_view raw : tokens_of(text)) {
    const std::string token = raw == " " ? std::string(" ") : trimmed(raw);
    if (token.empty()) return fail("an empty part between two `+`");
    // Tested before the part is looked up, so even a modifier is refused after the key: "N+Ctrl"
    // fails.
    if (have_key) return fail(fmt::format("nothing may follow the key, found `{}`", token));
    if (auto modifier = modifier_of(token)) {
      // Compares bits, not spellings: "Ctrl+Control+N" is refused at "Control".
      if (out.modifiers & *modifier) return fail(fmt::format("`{}` is given twice", token));
      out.modifiers |= *modifier;
      continue;
    }
    auto key = key_of(token);
    if (!key) return fail(fmt::format("unknown key `{}`", token));
    out.key = std::move(*key);
    have_key = true;
  }
  // Reached by text made of modifiers alone, such as "Ctrl+Shift".
  if (!have_key) return fail("no key after the modifiers");
  return out;
}

}  // namespace mirel::commands::menu
