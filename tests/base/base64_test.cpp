/*
 * Decodes base64 strictly and encodes it back, so that every accepted text is the one canonical
 * spelling of its bytes. Refusals are checked down to their message, which gives the offending
 * byte in decimal and its offset from zero.
 */
#include "base/base64.hpp"

#include <gtest/gtest.h>

#include <string>

namespace mirel {
namespace {

TEST(Base64, DecodesCanonicalText) {
  struct Case {
    const char* text;
    std::string bytes;
  } cases[] = {
      {"", ""},
      {"Zg==", "f"},
      {"Zm8=", "fo"},
      {"Zm9v", "foo"},
      {"Zm9vYg==", "foob"},
      {"Zm9vYmE=", "fooba"},
      {"Zm9vYmFy", "foobar"},
      {"AP8=", std::string("\x00\xff", 2)},
      {"+/+/", "\xfb\xff\xbf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto out = base64::decode(c.text);
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_EQ(*out, c.bytes);
    EXPECT_EQ(base64::encode(c.bytes), c.text);
  }
}

// In "Zh==" the h stands for 33, binary 100001, of which only the top two bits belong to the
// single output byte; the rest must be zero, so symbol 104 at offset 1 is refused. "Zg==" passes
// because g is 100000. A bad symbol is reported ahead of a bad length: "Zm9v\n" has five
// characters, like "Zm9vY", but names the newline.
TEST(Base64, RefusesEveryNonCanonicalFormWithItsText) {
  struct Case {
    const char* name;
    const char* text;
    const char* message;
  } cases[] = {
      {"symbol outside the alphabet", "Zm9v!mFy", "Invalid symbol 33, offset 4."},
      {"url-safe alphabet", "Zm9v-_==", "Invalid symbol 45, offset 4."},
      {"space inside", "Zm 9v", "Invalid symbol 32, offset 2."},
      {"trailing newline after a full group", "Zm9v\n", "Invalid symbol 10, offset 4."},
      {"a lone trailing symbol", "Zm9vY", "Invalid input length: 5"},
      {"a single symbol", "Z", "Invalid input length: 1"},
      {"padding missing", "Zg", "Invalid padding"},
      {"padding short", "Zg=", "Invalid padding"},
      {"padding missing, three symbols", "Zm8", "Invalid padding"},
      {"padding too long", "Zm8==", "Invalid symbol 61, offset 3."},
      {"padding first in a group", "Zm9v====", "Invalid symbol 61, offset 4."},
      {"padding after one symbol", "Z===", "Invalid symbol 61, offset 1."},
      {"symbol after padding", "Zg=v", "Invalid symbol 61, offset 2."},
      {"padding in the middle", "Zg==Zm9v", "Invalid symbol 61, offset 2."},
      {"unused bits set, one byte", "Zh==", "Invalid last symbol 104, offset 1."},
      {"unused bits set, two bytes", "Zm9=", "Invalid last symbol 57, offset 2."},
      {"byte above 0x7f", "Zm9v\xc3\xa9==", "Invalid symbol 195, offset 4."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = base64::decode(c.text);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().message, c.message);
  }
}

TEST(Base64, RoundTripsEveryLengthAndByte) {
  std::string bytes;
  for (int i = 0; i < 300; ++i) {
    // The step 7 is odd, so the first 256 rounds produce each byte value once. Growing by one byte
    // per round covers all three padding forms again and again.
    bytes.push_back(static_cast<char>(i * 7 + 3));
    auto out = base64::decode(base64::encode(bytes));
    ASSERT_TRUE(out) << i;
    ASSERT_EQ(*out, bytes);
  }
}

}  // namespace
}  // namespace mirel
