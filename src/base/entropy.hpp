#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/error.hpp"

namespace mirel {

// Fills `out` from the operating system's entropy source (getentropy), in requests of at most
// 256 bytes as the call allows. The error carries the system's own text.
Result<void> fill_random(std::span<std::byte> out);

// A uniformly random 32-bit value in the machine's byte order.
Result<std::uint32_t> random_u32();

}  // namespace mirel
