/*
 * Compiles a glob pattern into a list of items and matches whole labels against it. compile merges
 * runs of stars and stores the ranges of all classes in one shared vector, where each class item
 * marks its own stretch. matches walks items and label together and returns to the latest star on
 * a mismatch. Both sides read characters through next_code_point, so classes compare code points
 * while literals compare bytes.
 */
#include "base/glob.hpp"

#include <fmt/format.h>

namespace mirel {
namespace {

// Decodes one code point; invalid UTF-8 reads as U+FFFD and consumes one byte.
char32_t next_code_point(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  std::size_t need = 0;
  char32_t c = 0;
  char32_t min = 0;
  // Lead bytes 0xc0 and 0xc1 could only start overlong forms, and those above 0xf4 only values
  // past U+10FFFF, so neither is accepted. min is the smallest value that needs the given length.
  if (b0 >= 0xc2 && b0 <= 0xdf) {
    need = 1;
    c = b0 & 0x1f;
    min = 0x80;
  } else if (b0 >= 0xe0 && b0 <= 0xef) {
    need = 2;
    c = b0 & 0x0f;
    min = 0x800;
  } else if (b0 >= 0xf0 && b0 <= 0xf4) {
    need = 3;
    c = b0 & 0x07;
    min = 0x10000;
  } else {
    ++i;
    return 0xfffd;
  }
  // The sequence is cut off by the end of the text. This check also keeps the reads below in
  // bounds.
  if (i + need >= s.size()) {
    ++i;
    return 0xfffd;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xc0) != 0x80) {
      ++i;
      return 0xfffd;
    }
    c = (c << 6) | (b & 0x3f);
  }
  // Refuses overlong forms, such as e0 80 80, which decodes to 0 where at least 0x800 is required,
  // and surrogates.
  if (c < min || c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff)) {
    ++i;
    return 0xfffd;
  }
  i += need + 1;
  return c;
}

}  // namespace

Result<Glob> Glob::compile(std::string_view pattern) {
  Glob g;
  g.pattern_ = std::string(pattern);
  std::size_t i = 0;
  while (i < pattern.size()) {
    const char c = pattern[i];
    if (c == '*') {
      // Consecutive stars mean the same as one.
      if (g.items_.empty() || g.items_.back().op != Op::kStar) g.items_.push_back({Op::kStar});
      ++i;
    } else if (c == '?') {
      g.items_.push_back({Op::kAny});
      ++i;
    } else if (c == '[') {
      Item item{Op::kClass};
      item.first = g.ranges_.size();
      std::size_t j = i + 1;
      if (j < pattern.size() && (pattern[j] == '!' || pattern[j] == '^')) {
        item.negated = true;
        ++j;
      }
      bool closed = false;
      // Lets a "]" in first place count as a member: "[]a]" matches "]" or "a".
      bool first = true;
      while (j < pattern.size()) {
        if (pattern[j] == ']' && !first) {
          closed = true;
          ++j;
          break;
        }
        first = false;
        const char32_t low = next_code_point(pattern, j);
        char32_t high = low;
        // A "-" just before the closing bracket is an ordinary member: "[a-]" holds "a" and "-",
        // while "[a-c]" becomes the single range 97 to 99.
        if (j + 1 < pattern.size() && pattern[j] == '-' && pattern[j + 1] != ']') {
          ++j;
          high = next_code_point(pattern, j);
          if (high < low) {
            return fail(fmt::format("invalid glob pattern '{}': range out of order", pattern));
          }
        }
        g.ranges_.push_back({low, high});
      }
      if (!closed) {
        return fail(fmt::format("invalid glob pattern '{}': unclosed '['", pattern));
      }
      item.count = g.ranges_.size() - item.first;
      g.items_.push_back(std::move(item));
      i = j;
    } else {
      // The three special characters are ASCII, so scanning bytes cannot split a multi-byte UTF-8
      // character.
      const std::size_t start = i;
      while (i < pattern.size() && pattern[i] != '*' && pattern[i] != '?' && pattern[i] != '[') {
        ++i;
      }
      if (!g.items_.empty() && g.items_.back().op == Op::kLiteral) {
        g.items_.back().literal.append(pattern.substr(start, i - start));
      } else {
        Item item{Op::kLiteral};
        item.literal = std::string(pattern.substr(start, i - start));
        g.items_.push_back(std::move(item));
      }
    }
  }
  return g;
}

bool Glob::class_matches(const Item& item, char32_t c) const {
  bool in = false;
  for (std::size_t k = item.first; k < item.first + item.count && !in; ++k) {
    in = ranges_[k].low <= c && c <= ranges_[k].high;
  }
  return in != item.negated;
}

bool Glob::matches(std::string_view label) const {
  // The usual patterns, "*" and an exact label, need no matching loop.
  if (items_.size() == 1) {
    if (items_[0].op == Op::kStar) return true;
    if (items_[0].op == Op::kLiteral) return label == items_[0].literal;
  }
  // Greedy matching that backtracks to the most recent star only: each star need only ever
  // extend, which keeps the work at O(items x label) without recursion.
  std::size_t item = 0, pos = 0;
  // star_item equal to the item count means that no star has been met yet.
  std::size_t star_item = items_.size(), star_pos = 0;
  while (true) {
    if (item < items_.size()) {
      const Item& it = items_[item];
      bool ok = false;
      std::size_t next = pos;
      switch (it.op) {
        // A star first takes no characters; the position is remembered so that it can take more
        // later.
        case Op::kStar:
          star_item = item;
          star_pos = pos;
          ++item;
          continue;
        case Op::kLiteral:
          // pos never passes the end of the label, so substr cannot throw, and too short a
          // remainder simply compares unequal.
          ok = label.substr(pos, it.literal.size()) == it.literal;
          next = pos + it.literal.size();
          break;
        case Op::kAny:
          if (pos < label.size()) {
            next_code_point(label, next);
            ok = true;
          }
          break;
        case Op::kClass:
          if (pos < label.size()) ok = class_matches(it, next_code_point(label, next));
          break;
      }
      if (ok) {
        ++item;
        pos = next;
        continue;
      }
    } else if (pos == label.size()) {
      // An empty pattern therefore matches only the empty label. When items run out before the
      // label does, control falls through to the star below.
      return true;
    }
    // Mismatch: let the last star swallow one more character, or give up.
    if (star_item == items_.size() || star_pos >= label.size()) return false;
    // Matching "a*bc" against "abxbc", the star starts at position 1. "bc" fails there and at 2,
    // then fits at 3 and ends exactly at the label's end.
    next_code_point(label, star_pos);
    pos = star_pos;
    item = star_item + 1;
  }
}

}  // namespace mirel
