#pragma once

#include <cstddef>
#include <string>

#include "base/error.hpp"

namespace mirel {

inline constexpr std::size_t kInvokeKeyLength = 20;

// The per-process invoke key: 16 bytes from the entropy source, read in one request, as 20
// characters of Z85. Never stored or logged. Fails with the system's text. Any thread.
Result<std::string> make_invoke_key();

}  // namespace mirel
