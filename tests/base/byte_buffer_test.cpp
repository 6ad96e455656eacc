/*
 * Appends blocks to a growable byte buffer and checks content, moves and reservations. Failure to
 * get memory comes back as a false result, so each append is asserted.
 */
#include "base/byte_buffer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mirel {
namespace {

// A view without a copy; the string must outlive its use.
std::span<const unsigned char> bytes_of(const std::string& s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

TEST(ByteBuffer, GrowsKeepsItsBytesAndMoves) {
  ByteBuffer buffer;
  EXPECT_TRUE(buffer.empty());
  std::string expected;
  for (int i = 0; i < 5000; ++i) {
    // Lengths cycle from 1 to 997, so growth happens at uneven sizes. The 5000 pieces total
    // 2,487,635 bytes, above the 2,097,152 required below.
    std::string piece(static_cast<std::size_t>(i % 997 + 1), static_cast<char>(i));
    ASSERT_TRUE(buffer.append(bytes_of(piece)));
    expected += piece;
  }
  ASSERT_GE(expected.size(), 2u << 20);  // crossed into the huge-page allocation
  EXPECT_EQ(std::string(buffer.begin(), buffer.end()), expected);
  ByteBuffer moved = std::move(buffer);
  EXPECT_EQ(moved.size(), expected.size());
  EXPECT_EQ(buffer.size(), 0u);  // NOLINT(bugprone-use-after-move): moved-from is empty
  EXPECT_TRUE(moved.append({}));
}

TEST(ByteBuffer, ReservedBytesStayInPlace) {
  ByteBuffer buffer;
  ASSERT_TRUE(buffer.reserve(3u << 20));
  const unsigned char* at = buffer.data();
  std::string block(4096, 'x');
  // 768 blocks of 4096 bytes fill the reserved 3,145,728 exactly, so even the last append must not
  // move the data.
  for (int i = 0; i < 768; ++i) ASSERT_TRUE(buffer.append(bytes_of(block)));
  EXPECT_EQ(buffer.data(), at);
  EXPECT_EQ(buffer.size(), 3u << 20);
  EXPECT_FALSE(ByteBuffer().reserve(SIZE_MAX));  // refused, not a crash
}

}  // namespace
}  // namespace mirel
