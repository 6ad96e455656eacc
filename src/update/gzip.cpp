// The whole-buffer gzip inflate of an update archive (libdeflate: several times the speed of a
// streaming zlib inflate, and the bundle is inflated in one call).
#include <fmt/format.h>
#include <libdeflate.h>

#include <cstring>
#include <memory>

#include "update/archive.hpp"

namespace mirel::update {
namespace {

constexpr std::size_t kMinHeader = 18;  // 10-byte header, empty deflate block, 8-byte trailer
constexpr std::uint64_t kMaxRatio = 1032;

UpdateError too_large(std::uint64_t max_bytes) {
  return errors::io(fmt::format("the update archive unpacks to more than {} bytes", max_bytes));
}

bool starts_member(std::span<const unsigned char> bytes) {
  return bytes.size() >= 3 && bytes[0] == 0x1f && bytes[1] == 0x8b && bytes[2] == 8;
}

}  // namespace

UpdateResult<ByteBuffer> inflate_gzip(std::span<const unsigned char> gzip,
                                      std::uint64_t max_bytes) {
  if (gzip.size() < kMinHeader || !starts_member(gzip)) {
    return fail_with(errors::io("invalid gzip header"));
  }
  // The trailer's size field (modulo 2^32, last member only) sizes the buffer; a wrong value
  // costs a retry, never a wrong result.
  const unsigned char* t = gzip.data() + gzip.size() - 4;
  const std::uint64_t hinted = std::uint64_t{t[0]} | std::uint64_t{t[1]} << 8 |
                               std::uint64_t{t[2]} << 16 | std::uint64_t{t[3]} << 24;
  // Deflate cannot exceed about 1032:1, which bounds what a forged size field reserves.
  const std::uint64_t plausible = std::min<std::uint64_t>(hinted, gzip.size() * kMaxRatio);
  std::uint64_t capacity =
      std::min<std::uint64_t>(std::max<std::uint64_t>(plausible, 4096), max_bytes);

  std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor*)> decoder(
      libdeflate_alloc_decompressor(), libdeflate_free_decompressor);
  if (!decoder) return fail_with(errors::io("out of memory for the gzip decoder"));

  ByteBuffer out;
  if (!out.reserve(capacity)) return fail_with(errors::io("out of memory for the update archive"));
  std::span<const unsigned char> rest = gzip;
  while (!rest.empty()) {
    if (!starts_member(rest)) {
      return fail_with(errors::io(rest.size() < 2 || rest[0] != 0x1f || rest[1] != 0x8b
                                      ? "unexpected bytes after the gzip stream"
                                      : "invalid gzip header"));
    }
    std::size_t in_used = 0;
    std::size_t out_used = 0;
    const auto result =
        libdeflate_gzip_decompress_ex(decoder.get(), rest.data(), rest.size(), out.spare(),
                                      out.capacity() - out.size(), &in_used, &out_used);
    if (result == LIBDEFLATE_SUCCESS) {
      out.commit(out_used);
      rest = rest.subspan(in_used);
    } else if (result == LIBDEFLATE_INSUFFICIENT_SPACE) {
      if (out.capacity() >= max_bytes) return fail_with(too_large(max_bytes));
      const std::uint64_t grown = std::min<std::uint64_t>(out.capacity() * 2, max_bytes);
      if (!out.reserve(grown)) return fail_with(errors::io("out of memory for the update archive"));
    } else {
      // libdeflate does not tell a truncated stream from a damaged one.
      return fail_with(errors::io("corrupt deflate stream"));
    }
  }
  return out;
}

}  // namespace mirel::update
