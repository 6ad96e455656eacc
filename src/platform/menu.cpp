/*
 * Converts stored menu texts, where "&" is markup, to plain or GTK form, and filters a menu's
 * items down to those a backend can show. The functions work on copies and leave their input
 * unchanged; gtk_mnemonic_texts picks missing mnemonics in stored form, then leaves the conversion
 * to gtk_mnemonic_text.
 */
#include "platform/menu.hpp"

#include <algorithm>
#include <bitset>

namespace mirel::platform {

std::string display_text(std::string_view stored) {
  std::string out;
  out.reserve(stored.size());
  for (std::size_t i = 0; i < stored.size(); ++i) {
    if (stored[i] != '&') {
      out += stored[i];
    } else if (i + 1 < stored.size() && stored[i + 1] == '&') {
      out += '&';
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
      out += '_';
    }
  }
  return out;
}

std::vector<std::string> gtk_mnemonic_texts(const std::vector<std::string>& stored) {
  const auto letter = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  };
  const auto key = [](char c) {
    return static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c);
  };
  // One pass over every text, whatever a page puts in them: the letters the stored mnemonics
  // take, then a free letter for each text without one.
  std::bitset<256> taken;
  std::vector<bool> marked(stored.size(), false);
  // Stored mnemonics are gathered from the whole menu before any letter is handed out, so an
  // earlier "Cut" cannot take the c of a later "&Copy".
  for (std::size_t n = 0; n < stored.size(); ++n) {
    const std::string& text = stored[n];
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] != '&') continue;
      if (i + 1 < text.size() && text[i + 1] == '&') {
        ++i;
      } else if (i + 1 < text.size()) {
        marked[n] = true;
        taken.set(key(text[i + 1]));
        break;
      }
    }
  }
  std::vector<std::string> out;
  out.reserve(stored.size());
  for (std::size_t n = 0; n < stored.size(); ++n) {
    std::string text = stored[n];
    if (!marked[n]) {
      for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '&') {
          ++i;  // "&&", or a lone "&" at the end
          continue;
        }
        if (letter(text[i]) && !taken.test(key(text[i]))) {
          taken.set(key(text[i]));
          // Inserted as "&" because gtk_mnemonic_text would double an underscore. Beside "&Copy",
          // "Cut" becomes "C&ut" here and "C_ut" in the result.
          text.insert(i, 1, '&');
          break;
        }
      }
    }
    out.push_back(gtk_mnemonic_text(text));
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
    // Compared with the last item kept, not the last one read, so separators on both sides of a
    // left-out item collapse into one.
    if (item.kind == MenuItemKind::Separator &&
        (out.empty() || out.back().kind == MenuItemKind::Separator)) {
      continue;
    }
    out.push_back(item);
  }
  // One removal is enough, since two separators in a row never get into the list.
  if (!out.empty() && out.back().kind == MenuItemKind::Separator) out.pop_back();
  return out;
}

}  // namespace mirel::platform
