#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace mirel::base64 {

// Standard base64 (RFC 4648 alphabet) read strictly: padding must be canonical and the unused
// low bits of the last symbol must be zero, so every byte sequence has exactly one accepted text.
// Written by hand because the update signature's error texts name the offending symbol and its
// offset, which no Debian-packaged decoder reports. The texts:
//   "Invalid symbol {byte}, offset {offset}."       a byte outside the alphabet, or misplaced '='
//   "Invalid input length: {length}"                 a last group of a single symbol
//   "Invalid last symbol {byte}, offset {offset}."   non-zero unused bits in the last symbol
//   "Invalid padding"                                padding missing or of the wrong length
// Any thread.
Result<std::string> decode(std::string_view text);

std::string encode(std::string_view bytes);

}  // namespace mirel::base64
