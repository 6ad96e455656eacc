/*
 * Reads, writes and ranks version numbers. Version::parse drives a Reader over the text, taking
 * three numbers and then the optional pre-release and build parts, and stops at the first error.
 * Identifiers stay strings, which keeps their leading zeros for to_string and for ranking. The
 * comparison goes from major down to build metadata and lets the first difference decide.
 */
#include "base/semver.hpp"

#include <fmt/format.h>

namespace mirel {
namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_ident_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
bool all_digits(std::string_view s) {
  for (char c : s) {
    if (!is_digit(c)) return false;
  }
  return !s.empty();
}

// Control characters and bytes from 0x7f up are shown in hex, so a newline reads \x0a in the
// message.
std::string describe(char c) {
  if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f) {
    return fmt::format("\\x{:02x}", static_cast<unsigned char>(c));
  }
  return fmt::format("'{}'", c);
}

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  Result<std::uint64_t> number(const char* what) {
    std::size_t start = pos_;
    while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
    if (pos_ == start) {
      if (pos_ == text_.size()) {
        return fail(fmt::format("unexpected end of input while parsing {}", what));
      }
      return fail(
          fmt::format("unexpected character {} while parsing {}", describe(text_[pos_]), what));
    }
    // A single 0 is valid, 01 is not.
    if (pos_ - start > 1 && text_[start] == '0') {
      return fail(fmt::format("invalid leading zero in {}", what));
    }
    std::uint64_t value = 0;
    for (std::size_t i = start; i < pos_; ++i) {
      auto digit = static_cast<std::uint64_t>(text_[i] - '0');
      // Tests before multiplying, since unsigned arithmetic would wrap unnoticed. At
      // 1844674407370955161 a next digit of 5 still fits and gives the maximum, while 6 is
      // refused.
      if (value > (UINT64_MAX - digit) / 10) {
        return fail(fmt::format("value of {} exceeds u64::MAX", what));
      }
      value = value * 10 + digit;
    }
    return value;
  }

  Result<void> dot(const char* after) {
    if (pos_ == text_.size()) {
      return fail(fmt::format("unexpected end of input while parsing {}", after));
    }
    if (text_[pos_] != '.') {
      return fail(fmt::format("unexpected character {} after {}", describe(text_[pos_]), after));
    }
    ++pos_;
    return {};
  }

  // Dot-separated identifiers up to '+' or the end. Pre-release numbers may not have leading
  // zeros; build metadata numbers may.
  Result<std::vector<std::string>> identifiers(bool pre) {
    const char* what = pre ? "pre-release identifier" : "build metadata";
    std::vector<std::string> out;
    while (true) {
      std::size_t start = pos_;
      while (pos_ < text_.size() && is_ident_char(text_[pos_])) ++pos_;
      std::string_view id = text_.substr(start, pos_ - start);
      if (id.empty()) {
        // Tells a stray character, as in 1.0.0-$, from a missing identifier, as in 1.0.0-a..b with
        // its two dots.
        if (pos_ < text_.size() && text_[pos_] != '.' && text_[pos_] != '+') {
          return fail(
              fmt::format("unexpected character {} while parsing {}", describe(text_[pos_]), what));
        }
        return fail(fmt::format("empty identifier segment in {}", what));
      }
      // Concerns purely numeric identifiers: 01 is refused, 0 and 01a pass.
      if (pre && id.size() > 1 && id[0] == '0' && all_digits(id)) {
        return fail(fmt::format("invalid leading zero in {}", what));
      }
      out.emplace_back(id);
      if (pos_ < text_.size() && text_[pos_] == '.') {
        ++pos_;
        // After a dot another identifier must follow, so a trailing dot ends in the empty-segment
        // error.
        continue;
      }
      return out;
    }
  }

  bool done() const { return pos_ == text_.size(); }
  // Must not be called at the end of the text; parse checks done() first.
  char peek() const { return text_[pos_]; }
  void skip() { ++pos_; }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// Numeric identifiers of equal value: the one written with more digits ranks higher.
std::strong_ordering compare_numeric(std::string_view a, std::string_view b, bool leading_zeros) {
  if (leading_zeros) {
    // Drops leading zeros to compare by value, with no conversion that could overflow. An
    // identifier of zeros alone gives npos, which min turns into an empty view. 007 against 10
    // compares 7 with 10 and is less.
    std::string_view ta = a.substr(std::min(a.find_first_not_of('0'), a.size()));
    std::string_view tb = b.substr(std::min(b.find_first_not_of('0'), b.size()));
    if (auto c = ta.size() <=> tb.size(); c != 0) return c;
    if (auto c = ta.compare(tb) <=> 0; c != 0) return c;
    // Same value: 07 ranks above 7, so the two are not equal.
    return a.size() <=> b.size();
  }
  // With no leading zeros the longer number is the larger, and equal lengths compare as text.
  if (auto c = a.size() <=> b.size(); c != 0) return c;
  return a.compare(b) <=> 0;
}

std::strong_ordering compare_identifiers(const std::vector<std::string>& a,
                                         const std::vector<std::string>& b, bool build) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    bool na = all_digits(a[i]), nb = all_digits(b[i]);
    std::strong_ordering c = std::strong_ordering::equal;
    if (na && nb) {
      c = compare_numeric(a[i], b[i], build);
    } else if (na != nb) {
      // A numeric identifier ranks below one with a letter or hyphen: 1 before alpha.
      c = na ? std::strong_ordering::less : std::strong_ordering::greater;
    } else {
      c = a[i].compare(b[i]) <=> 0;
    }
    if (c != 0) return c;
  }
  // With a common prefix the longer list ranks higher: alpha before alpha.1.
  return a.size() <=> b.size();
}

}  // namespace

Result<Version> Version::parse(std::string_view text) {
  if (text.empty()) return fail("empty string, expected a semver version");
  Reader r(text);
  Version v;
  auto major = r.number("major version number");
  if (!major) return std::unexpected(major.error());
  if (auto d = r.dot("major version number"); !d) return std::unexpected(d.error());
  auto minor = r.number("minor version number");
  if (!minor) return std::unexpected(minor.error());
  if (auto d = r.dot("minor version number"); !d) return std::unexpected(d.error());
  auto patch = r.number("patch version number");
  if (!patch) return std::unexpected(patch.error());
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  // The pre-release must be tried before the build part; after the plus sign a hyphen belongs to
  // an identifier.
  if (!r.done() && r.peek() == '-') {
    r.skip();
    auto pre = r.identifiers(true);
    if (!pre) return std::unexpected(pre.error());
    v.pre = std::move(*pre);
  }
  if (!r.done() && r.peek() == '+') {
    r.skip();
    auto build = r.identifiers(false);
    if (!build) return std::unexpected(build.error());
    v.build = std::move(*build);
  }
  if (!r.done()) {
    const char* after = !v.build.empty() ? "build metadata"
                        : !v.pre.empty() ? "pre-release identifier"
                                         : "patch version number";
    return fail(fmt::format("unexpected character {} after {}", describe(r.peek()), after));
  }
  return v;
}

std::string Version::to_string() const {
  std::string out = fmt::format("{}.{}.{}", major, minor, patch);
  for (std::size_t i = 0; i < pre.size(); ++i) out += (i == 0 ? "-" : ".") + pre[i];
  for (std::size_t i = 0; i < build.size(); ++i) out += (i == 0 ? "+" : ".") + build[i];
  return out;
}

std::strong_ordering operator<=>(const Version& a, const Version& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // Needed because compare_identifiers would put the empty list first and so rank 1.0.0 below
  // 1.0.0-rc.
  if (a.pre.empty() != b.pre.empty()) {
    return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  if (auto c = compare_identifiers(a.pre, b.pre, false); c != 0) return c;
  // Here the empty list does rank lowest, so no special case is needed.
  return compare_identifiers(a.build, b.build, true);
}

}  // namespace mirel
