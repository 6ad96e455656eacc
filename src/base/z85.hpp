#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mirel::z85 {

// Z85 (ZeroMQ RFC 32): every 4 bytes, read as a big-endian 32-bit group, become 5 characters,
// most significant base-85 digit first. Written by hand: it is twenty lines and no Debian package
// carries it without pulling in a messaging library.

// `data.size()` must be a multiple of 4; returns nullopt otherwise.
std::optional<std::string> encode(std::span<const std::byte> data);

// `text.size()` must be a multiple of 5 and every character of the alphabet; nullopt otherwise.
std::optional<std::vector<std::byte>> decode(std::string_view text);

inline constexpr std::string_view kAlphabet =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";

}  // namespace mirel::z85
