/*
 * Pins the date-time parser and writer against each other. Accepted texts are parsed and written
 * back in one normal form, refused texts must give an exact message, and values outside the form
 * must fail when written.
 */
#include "base/rfc3339.hpp"

#include <gtest/gtest.h>

namespace mirel {
namespace {

TEST(Rfc3339, ReadsAndWritesDateTimes) {
  // `written` differs from `text` where the writer normalises: ".500" becomes ".5", a fraction of
  // zeros disappears, "+00:00" becomes "Z", and a tenth fraction digit is dropped.
  struct Case {
    const char* text;
    const char* written;
  } cases[] = {
      {"2024-05-01T10:00:00.500+02:00", "2024-05-01T10:00:00.5+02:00"},
      {"2024-05-01T08:00:00+00:00", "2024-05-01T08:00:00Z"},
      {"2024-05-01t08:00:00z", "2024-05-01T08:00:00Z"},
      {"2024-02-29T23:59:59.123456789-09:30", "2024-02-29T23:59:59.123456789-09:30"},
      {"2024-02-29T00:00:00.1234567891Z", "2024-02-29T00:00:00.123456789Z"},
      {"0000-01-01T00:00:00.000Z", "0000-01-01T00:00:00Z"},
      {"9999-12-31T23:59:59Z", "9999-12-31T23:59:59Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = DateTime::parse_rfc3339(c.text);
    ASSERT_TRUE(parsed) << parsed.error().message;
    auto written = format_rfc3339(*parsed);
    ASSERT_TRUE(written);
    EXPECT_EQ(*written, c.written);
  }
}

TEST(Rfc3339, RefusesWhatIsNotADateTime) {
  // Comparing whole messages also pins which check refuses the text. "2023-02-29" fails on the day
  // because 2023 is no leap year, while the same day in 2024 is accepted above.
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"2024-13-01T00:00:00Z", "month out of range"},
      {"2023-02-29T00:00:00Z", "day out of range"},
      {"2024-04-31T00:00:00Z", "day out of range"},
      {"2024-01-01T24:00:00Z", "hour out of range"},
      {"2024-01-01T00:60:00Z", "minute out of range"},
      {"2024-01-01T00:00:60Z", "second out of range"},
      {"2024-01-01T00:00:00", "input ended before the UTC offset"},
      {"2024-01-01 00:00:00Z", "the date and time separator is missing"},
      {"2024-01-01T00:00:00+0100", "the separator in the UTC offset is missing"},
      {"2024-01-01T00:00:00+24:00", "offset hour out of range"},
      {"2024-01-01T00:00:00.Z", "the fraction of the second has no digits"},
      {"2024-01-01T00:00:00Zx", "trailing input after the date-time"},
      {"24-01-01T00:00:00Z", "the year is not a number"},
      {"", "input ended inside the year"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = DateTime::parse_rfc3339(c.text);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().message, c.message);
  }
}

TEST(Rfc3339, WritingFailsOutsideTheForm) {
  DateTime d;
  // The form has room for four year digits, so 9999 is the last year that can be written.
  d.year = 10000;
  EXPECT_EQ(format_rfc3339(d).error().message, "Failed to format date");
  d.year = 2024;
  // The year is valid again, so the offset alone causes this failure: 30 seconds is not a whole
  // minute, and the form writes offsets as hours and minutes.
  d.offset_seconds = 30;
  EXPECT_EQ(format_rfc3339(d).error().message, "Failed to format date");
}

}  // namespace
}  // namespace mirel
