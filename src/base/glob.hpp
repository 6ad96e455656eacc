#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace mirel {

// A glob over window and web-view labels: `*` matches any run of characters, `?` one character,
// `[...]` one character of a class (ranges "a-z"; negated by a leading "!" or "^"; a "]" right
// after the opening bracket is a member). Everything else matches itself; there are no escapes,
// so a literal "*", "?" or "[" is written as a one-member class ("[*]"). Matching is against the
// whole label, case-sensitive, by code point (labels are UTF-8).
// Immutable after compile(); matches() may run on any thread and does not allocate.
class Glob {
 public:
  static Result<Glob> compile(std::string_view pattern);

  bool matches(std::string_view label) const;
  const std::string& pattern() const { return pattern_; }

 private:
  enum class Op : unsigned char { kLiteral, kAny, kStar, kClass };
  struct Range {
    char32_t low, high;
  };
  struct Item {
    Op op;
    bool negated = false;
    std::string literal;    // kLiteral: the bytes to match
    std::size_t first = 0;  // kClass: index into ranges_
    std::size_t count = 0;  // kClass: number of ranges
  };

  bool class_matches(const Item& item, char32_t c) const;

  std::string pattern_;
  std::vector<Item> items_;
  std::vector<Range> ranges_;
};

}  // namespace mirel
