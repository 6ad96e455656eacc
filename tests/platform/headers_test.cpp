// Header lists of scheme requests and responses.
#include "platform/headers.hpp"

#include <gtest/gtest.h>

#include "platform/webview.hpp"

namespace mirel::platform {
namespace {

// Tries each prefix of the name, from 0 to 22 characters, and changes each position in turn, so a
// comparison that skips a character at some length is caught.
TEST(HeaderNames, CompareWithoutCaseAtEveryLength) {
  const std::string name = "Bridge-Invoke-Key-Long";  // words, then a tail
  for (std::size_t n = 0; n <= name.size(); ++n) {
    const std::string exact = name.substr(0, n);
    std::string folded = exact;
    // The cast to unsigned char matters because std::tolower is undefined for negative values
    // other than EOF.
    for (char& c : folded) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_TRUE(header_name_equals(exact, folded)) << exact;
    for (std::size_t at = 0; at < n; ++at) {
      std::string other = exact;
      other[at] = other[at] == '-' ? '_' : '-';  // not a case difference
      EXPECT_FALSE(header_name_equals(exact, other)) << other;
      other = exact;
      // Flipping this bit turns 'B' (0x42) into 'b' (0x62), which must still match, but '-' (0x2D)
      // into 0x0D, which must not. A comparison that merely ignored the bit would accept both.
      other[at] = static_cast<char>(other[at] ^ 0x20);  // a case difference only for letters
      const bool letter = std::isalpha(static_cast<unsigned char>(exact[at])) != 0;
      EXPECT_EQ(header_name_equals(exact, other), letter) << other;
    }
  }
  EXPECT_FALSE(header_name_equals("Origin", "Origin2"));
}

TEST(RequestHeaders, OneBlockSharedByCopies) {
  RequestHeaders headers{{"Origin", "https://a.example"}, {"X-Empty", ""}, {"origin", "second"}};
  const RequestHeaders copy = headers;
  // Emptying the original first shows that the copy keeps the shared text alive by itself.
  headers = RequestHeaders{};
  ASSERT_EQ(copy.size(), 3u);
  EXPECT_EQ(copy.find("ORIGIN"), "https://a.example");
  // A field with an empty value is found and gives "", while a name that is not there gives
  // nullopt.
  EXPECT_EQ(copy.find("x-empty"), "");
  EXPECT_EQ(copy.find("absent"), std::nullopt);
  // Replacing changes every field whose name matches, here "Origin" and "origin", and keeps their
  // places and spelling. A name not yet present is appended at the end.
  const RequestHeaders changed = copy.with("Origin", "https://b.example").with("Added", "1");
  EXPECT_EQ(changed.to_owned(), (Headers{{"Origin", "https://b.example"},
                                         {"X-Empty", ""},
                                         {"origin", "https://b.example"},
                                         {"Added", "1"}}));
  EXPECT_EQ(copy.find("Origin"), "https://a.example");  // the original is unchanged
  EXPECT_TRUE(RequestHeaders{}.empty());
  EXPECT_EQ(RequestHeaders(copy.to_owned()), copy);
}

TEST(RequestHeaders, ABuilderKeepsEveryFieldInOrder) {
  for (const std::size_t count : {0u, 1u, 24u, 25u, 100u}) {
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < count; ++i) texts.push_back("X-Field-" + std::to_string(i));
    RequestHeaders::Builder builder;
    for (const auto& text : texts) builder.add(text, text);
    const RequestHeaders headers = std::move(builder).build();
    texts.clear();  // the list holds its own copy of the text
    ASSERT_EQ(headers.size(), count);
    for (std::size_t i = 0; i < count; ++i) {
      const std::string expected = "X-Field-" + std::to_string(i);
      EXPECT_EQ(headers[i], (RequestHeaders::Field{expected, expected})) << i;
    }
  }
}

TEST(RequestHeaders, TextOfEveryLengthIsCopiedWhole) {
  std::vector<std::string> texts;
  for (std::size_t n = 0; n <= 40; ++n) {
    std::string text;
    // The first letter shifts with the length: length 2 gives "cd" and length 3 gives "def". Text
    // taken from a neighbouring field therefore differs in content, not only in length.
    for (std::size_t i = 0; i < n; ++i) text += static_cast<char>('a' + (n + i) % 26);
    texts.push_back(text);
  }
  RequestHeaders::Builder builder;
  // Pairs a name of length n with a value of length 40 - n, so long and short texts alternate in
  // the copied data.
  for (std::size_t n = 0; n < texts.size(); ++n) builder.add(texts[n], texts[texts.size() - 1 - n]);
  const RequestHeaders headers = std::move(builder).build();
  ASSERT_EQ(headers.size(), texts.size());
  for (std::size_t n = 0; n < texts.size(); ++n) {
    EXPECT_EQ(headers[n].first, texts[n]) << n;
    EXPECT_EQ(headers[n].second, texts[texts.size() - 1 - n]) << n;
  }
}

TEST(SchemeResponses, FixedHeadersComeFirst) {
  // Static storage keeps the array valid for as long as the response refers to it.
  static constexpr FixedHeader kFixed[] = {{"Content-Type", "text/plain"}};
  SchemeResponse response{.status = 200, .headers = {{"X-Own", "1"}}, .fixed_headers = kFixed};
  EXPECT_EQ(response.all_headers(), (Headers{{"Content-Type", "text/plain"}, {"X-Own", "1"}}));
}

}  // namespace
}  // namespace mirel::platform
