/*
 * Converts between date-time text and DateTime fields. Parsing goes strictly left to right through
 * a Reader, which holds the position, and the first part that does not fit ends it with an error.
 * The form of the whole text is settled before the date and time fields are checked for range, so
 * a malformed text is reported as such even when its month is also wrong. Formatting builds the
 * text in the same order and leaves out a zero fraction.
 */
#include "base/rfc3339.hpp"

#include <fmt/format.h>

#include <cstdlib>

namespace mirel {
namespace {

bool leap(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// month must be 1 to 12, as it indexes the table.
int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && leap(year) ? 29 : kDays[month - 1];
}

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // Reads exactly count digits, so a lone 7 in a two-digit field fails instead of shifting what
  // follows.
  Result<int> digits(std::size_t count, const char* what) {
    int value = 0;
    for (std::size_t i = 0; i < count; ++i, ++pos_) {
      if (pos_ >= text_.size()) return fail(fmt::format("input ended inside the {}", what));
      char c = text_[pos_];
      if (c < '0' || c > '9') return fail(fmt::format("the {} is not a number", what));
      value = value * 10 + (c - '0');
    }
    return value;
  }

  // choices is a set of accepted characters, of which one is consumed.
  Result<void> expect(std::string_view choices, const char* what) {
    if (pos_ >= text_.size()) return fail(fmt::format("input ended before the {}", what));
    if (choices.find(text_[pos_]) == std::string_view::npos) {
      return fail(fmt::format("the {} is missing", what));
    }
    ++pos_;
    return {};
  }

  bool at(char c) const { return pos_ < text_.size() && text_[pos_] == c; }
  bool done() const { return pos_ == text_.size(); }
  // Has no bounds check: the caller first makes sure with at() or done() that a character is left.
  char next() { return text_[pos_++]; }
  std::size_t pos() const { return pos_; }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

Result<DateTime> DateTime::parse_rfc3339(std::string_view text) {
  Reader r(text);
  DateTime d;
  if (auto v = r.digits(4, "year"); !v) {
    return std::unexpected(v.error());
  } else {
    d.year = *v;
  }
  if (auto e = r.expect("-", "separator after the year"); !e) return std::unexpected(e.error());
  if (auto v = r.digits(2, "month"); !v) {
    return std::unexpected(v.error());
  } else {
    d.month = *v;
  }
  if (auto e = r.expect("-", "separator after the month"); !e) return std::unexpected(e.error());
  if (auto v = r.digits(2, "day"); !v) {
    return std::unexpected(v.error());
  } else {
    d.day = *v;
  }
  if (auto e = r.expect("Tt", "date and time separator"); !e) return std::unexpected(e.error());
  if (auto v = r.digits(2, "hour"); !v) {
    return std::unexpected(v.error());
  } else {
    d.hour = *v;
  }
  if (auto e = r.expect(":", "separator after the hour"); !e) return std::unexpected(e.error());
  if (auto v = r.digits(2, "minute"); !v) {
    return std::unexpected(v.error());
  } else {
    d.minute = *v;
  }
  if (auto e = r.expect(":", "separator after the minute"); !e) return std::unexpected(e.error());
  if (auto v = r.digits(2, "second"); !v) {
    return std::unexpected(v.error());
  } else {
    d.second = *v;
  }
  if (r.at('.')) {
    r.next();
    std::size_t count = 0;
    // Weight of the first digit in nanoseconds: .25 gives 2 * 100000000 + 5 * 10000000 =
    // 250000000.
    std::uint32_t scale = 100000000;
    while (!r.done() && text[r.pos()] >= '0' && text[r.pos()] <= '9') {
      int digit = r.next() - '0';
      // Digits after the ninth are consumed but add nothing, so the value is cut off, not rounded.
      if (count < 9) {
        d.nanosecond += static_cast<std::uint32_t>(digit) * scale;
        scale /= 10;
      }
      ++count;
    }
    if (count == 0) return fail("the fraction of the second has no digits");
  }
  if (r.done()) return fail("input ended before the UTC offset");
  char sign = r.next();
  if (sign == 'Z' || sign == 'z') {
    d.offset_seconds = 0;
  } else if (sign == '+' || sign == '-') {
    int hours = 0, minutes = 0;
    if (auto v = r.digits(2, "offset hour"); !v) {
      return std::unexpected(v.error());
    } else {
      hours = *v;
    }
    if (auto e = r.expect(":", "separator in the UTC offset"); !e) {
      return std::unexpected(e.error());
    }
    if (auto v = r.digits(2, "offset minute"); !v) {
      return std::unexpected(v.error());
    } else {
      minutes = *v;
    }
    if (hours > 23) return fail("offset hour out of range");
    if (minutes > 59) return fail("offset minute out of range");
    // -05:30 gives -(5 * 3600 + 30 * 60) = -19800.
    d.offset_seconds = (sign == '-' ? -1 : 1) * (hours * 3600 + minutes * 60);
  } else {
    return fail("the UTC offset is missing");
  }
  if (!r.done()) return fail("trailing input after the date-time");

  // The month comes first because days_in_month uses it as an index.
  if (d.month < 1 || d.month > 12) return fail("month out of range");
  if (d.day < 1 || d.day > days_in_month(d.year, d.month)) return fail("day out of range");
  if (d.hour > 23) return fail("hour out of range");
  if (d.minute > 59) return fail("minute out of range");
  // A leap second cannot be represented; refusing it beats silently moving the time.
  if (d.second > 59) return fail("second out of range");
  return d;
}

Result<std::string> format_rfc3339(const DateTime& v) {
  // The written offset has two-digit hours and minutes and no seconds, so other values cannot be
  // expressed.
  if (v.year < 0 || v.year > 9999 || v.offset_seconds % 60 != 0 ||
      std::abs(v.offset_seconds) >= 24 * 3600) {
    return fail("Failed to format date");
  }
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", v.year, v.month, v.day,
                                v.hour, v.minute, v.second);
  if (v.nanosecond != 0) {
    // Padding to nine digits keeps the leading zeros: 5000000 becomes 005000000 and then .005 in
    // the output.
    std::string fraction = fmt::format("{:09}", v.nanosecond);
    fraction.erase(fraction.find_last_not_of('0') + 1);
    out += "." + fraction;
  }
  if (v.offset_seconds == 0) {
    out += "Z";
  } else {
    // Splitting the absolute value keeps the sign out of both parts: -19800 is 330 minutes,
    // written -05:30.
    int minutes = std::abs(v.offset_seconds) / 60;
    out +=
        fmt::format("{}{:02}:{:02}", v.offset_seconds < 0 ? '-' : '+', minutes / 60, minutes % 60);
  }
  return out;
}

}  // namespace mirel
