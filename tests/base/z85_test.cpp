/*
 * Checks the Z85 codec with known pairs in both directions and with malformed input, then uses the
 * decoder to check generated invoke keys.
 */
#include "base/z85.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "base/invoke_key.hpp"

namespace mirel {
namespace {

// Takes ints because `std::byte` has no implicit conversion from them; the cast is done here once.
std::vector<std::byte> bytes(std::initializer_list<int> values) {
  std::vector<std::byte> out;
  for (int v : values) out.push_back(static_cast<std::byte>(v));
  return out;
}

TEST(Z85, EncodesAndDecodesReferenceVectors) {
  struct Case {
    const char* name;
    std::vector<std::byte> data;
    std::string text;
  } cases[] = {
      {"rfc32 hello world", bytes({0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B}), "HelloWorld"},
      {"zero group", bytes({0, 0, 0, 0}), "00000"},
      {"all ones group", bytes({0xFF, 0xFF, 0xFF, 0xFF}), "%nSc0"},
      {"empty", {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(z85::encode(c.data), c.text);
    EXPECT_EQ(z85::decode(c.text), c.data);
  }
}

TEST(Z85, RefusesMalformedInput) {
  EXPECT_FALSE(z85::encode(bytes({1, 2, 3})));
  EXPECT_FALSE(z85::decode("Hell"));    // not a multiple of 5
  EXPECT_FALSE(z85::decode("Hell\""));  // '"' is outside the alphabet
  // "%nSc0" decodes to four 0xFF bytes, the largest 32-bit value. Raising the last character by
  // one adds one, which no longer fits in four bytes.
  EXPECT_FALSE(z85::decode("%nSc1"));   // above 2^32 - 1
}

TEST(InvokeKey, IsTwentyAlphabetCharactersAndFreshEachTime) {
  std::set<std::string> keys;
  for (int i = 0; i < 8; ++i) {
    auto key = make_invoke_key();
    ASSERT_TRUE(key) << key.error().message;
    EXPECT_EQ(key->size(), kInvokeKeyLength);
    EXPECT_TRUE(std::all_of(key->begin(), key->end(), [](char c) {
      return z85::kAlphabet.find(c) != std::string_view::npos;
    })) << *key;
    auto raw = z85::decode(*key);
    ASSERT_TRUE(raw);
    // Each five characters decode to four bytes, so the twenty characters of a key carry 16 bytes,
    // or 128 bits.
    EXPECT_EQ(raw->size(), 16u);
    keys.insert(*key);
  }
  EXPECT_EQ(keys.size(), 8u);  // 128 random bits: a repeat means the source is not random
}

}  // namespace
}  // namespace mirel
