#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace mirel {

// A date-time with a UTC offset, as RFC 3339 writes it. Written by hand: C++20's chrono parsing
// is missing from g++ 12, and the update manifest needs only this one fixed form.
// Thread-safety: a plain value; any thread.
struct DateTime {
  int year = 0;  // 0..9999 when parsed
  int month = 1, day = 1, hour = 0, minute = 0, second = 0;
  std::uint32_t nanosecond = 0;
  int offset_seconds = 0;  // east of UTC

  // YYYY-MM-DD(T|t)HH:MM:SS[.fraction](Z|z|+HH:MM|-HH:MM); fails with a message that names
  // the faulty component, e.g. "month out of range".
  static Result<DateTime> parse_rfc3339(std::string_view text);

  friend bool operator==(const DateTime&, const DateTime&) = default;
};

// YYYY-MM-DDTHH:MM:SS, then '.' and the fraction without trailing zeros when it is not zero, then
// "Z" for a zero offset or +HH:MM / -HH:MM. Fails (with "Failed to format date") for a year
// outside 0..9999 or an offset that is not a whole number of minutes.
Result<std::string> format_rfc3339(const DateTime& value);

}  // namespace mirel
