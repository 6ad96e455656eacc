/*
 * Turns stored menu text and item lists into what a backend shows, using functions that keep no
 * state.
 */
#include "platform/menu.hpp"

#include <algorithm>

namespace mirel::platform {

std::string display_text(std::string_view stored) {
  std::string out;
  out.reserve(stored.size());
  for (std::size_t i = 0; i < stored.size(); ++i) {
    if (stored[i] != '&') {
      out += stored[i];
    } else if (i + 1 < stored.size() && stored[i + 1] == '&') {
      out += '&';
      // Skips the second "&" so it cannot start another pair: "a&&&b" gives "a&b", the third "&"
      // being dropped as a mnemonic mark.
      ++i;
    }
  }
  return out;
}

std::string gtk_mnemonic_text(std::string_view stored) {
  std::string out;
  out.reserve(stored.size() + 2);
  for (std::size_t i = 0; i < stored.size(); ++i) {
    const char c = stored[i];
    if (c == '_') {
      out += "__";
    } else if (c != '&') {
      out += c;
    } else if (i + 1 < stored.size() && stored[i + 1] == '&') {
      out += '&';
      ++i;
    } else {
      // A lone "&" at the end of the text lands here too, so "Save&" becomes "Save_".
      out += '_';
    }
  }
  return out;
}

std::vector<MenuItem> shown_items(const std::vector<MenuItem>& items,
                                  const std::vector<MenuItemKind>& unsupported) {
  std::vector<MenuItem> out;
  for (const auto& item : items) {
    if (std::find(unsupported.begin(), unsupported.end(), item.kind) != unsupported.end()) {
      continue;
    }
    // Compares with the last item kept, so Copy, Separator, an unsupported item, Separator, Quit
    // keeps one separator.
    if (item.kind == MenuItemKind::Separator &&
        (out.empty() || out.back().kind == MenuItemKind::Separator)) {
      continue;
    }
    out.push_back(item);
  }
  if (!out.empty() && out.back().kind == MenuItemKind::Separator) out.pop_back();
  return out;
}

}  // namespace mirel::platform
