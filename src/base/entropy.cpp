/*
 * Fills memory with operating system randomness piece by piece, and makes a random number by
 * filling the bytes of an integer the same way.
 */
#include "base/entropy.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace mirel {

Result<void> fill_random(std::span<std::byte> out) {
  constexpr std::size_t kMaxRequest = 256;  // getentropy refuses larger requests
  while (!out.empty()) {
    const std::size_t n = std::min(out.size(), kMaxRequest);
    if (getentropy(out.data(), n) != 0) return fail(std::strerror(errno));
    // A 600-byte span takes three requests: 256, 256 and 88.
    out = out.subspan(n);
  }
  return {};
}

Result<std::uint32_t> random_u32() {
  std::uint32_t value = 0;
  if (auto ok = fill_random(std::as_writable_bytes(std::span(&value, 1))); !ok) {
    return std::unexpected(ok.error());
  }
  return value;
}

}  // namespace mirel
