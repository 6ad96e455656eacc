/*
 * Builds asset tables from key and content pairs, then checks lookup, storage and decoding.
 * Building compresses each value; get() returns the original content, while find() gives the
 * stored entry, which decompress() can expand separately. Bad input is reported through the
 * result, both when building and when decoding.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "assets/assets.hpp"

namespace mirel::assets {
namespace {

TEST(AssetTable, FindsEveryKeyExactlyAndMissesOthers) {
  std::vector<std::pair<std::string, std::string>> assets;
  for (int i = 0; i < 200; ++i) {
    assets.emplace_back(fmt::format("/dir{}/file{}.js", i % 7, i), fmt::format("content {}", i));
  }
  auto table = AssetTable::build(assets, 5);
  ASSERT_TRUE(table) << table.error().message;
  for (const auto& [key, content] : assets) {
    EXPECT_EQ(table->get(key), content) << key;
  }
  // The first three differ from the stored "/dir0/file0.js" by letter case, a missing slash and a
  // trailing space, so a near match must not be accepted.
  for (const char* miss : {"/dir0/file0.JS", "dir0/file0.js", "/dir0/file0.js ", "/", ""}) {
    EXPECT_EQ(table->find(miss), nullptr) << miss;
  }
}

TEST(AssetTable, StoresBrotliAndRefusesBadKeys) {
  const std::string page(4000, 'a');
  auto table = AssetTable::build({{"/index.html", page}});
  ASSERT_TRUE(table);
  const AssetEntry* entry = table->find("/index.html");
  ASSERT_NE(entry, nullptr);
  EXPECT_LT(entry->compressed.size(), 100u);  // stored compressed, not as is
  EXPECT_EQ(AssetTable::decompress(*entry), page);

  // A key must begin with a slash and occur once; the duplicate is refused even though its values
  // differ. An empty table is valid and simply finds nothing.
  EXPECT_FALSE(AssetTable::build({{"index.html", "x"}}));
  EXPECT_FALSE(AssetTable::build({{"/a", "x"}, {"/a", "y"}}));
  auto empty = AssetTable::build({});
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->find("/index.html"), nullptr);
}

TEST(AssetTable, DamagedValueFailsWithDecoderText) {
  static const std::uint8_t kGarbage[] = {0xff, 0xff, 0xff, 0xff, 0x00, 0x12};
  static const std::uint8_t kTruncated[] = {0x1b};  // a stream header and nothing after it
  for (std::span<const std::uint8_t> damaged :
       {std::span<const std::uint8_t>(kGarbage), std::span<const std::uint8_t>(kTruncated)}) {
    // Made by hand, since build() would only produce valid streams; decompress() needs no table.
    AssetEntry entry{"/index.html", damaged, {}};
    auto bytes = AssetTable::decompress(entry);
    ASSERT_FALSE(bytes);
    EXPECT_TRUE(bytes.error().message.starts_with("failed to decompress /index.html: "))
        << bytes.error().message;
  }
}

}  // namespace
}  // namespace mirel::assets
