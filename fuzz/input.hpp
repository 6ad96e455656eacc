// How the harnesses cut one fuzz input into the parts of a request. Line-based, so that seeds are
// readable and easy to write by hand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/webview.hpp"

namespace mirel::fuzz {

// Stops the run on a broken invariant, so that libFuzzer keeps the input as a crash.
#define MIREL_FUZZ_CHECK(condition)     \
  do {                                  \
    if (!(condition)) __builtin_trap(); \
  } while (false)

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The text up to the first '\n' (the whole text when there is none); `rest` moves past it.
inline std::string_view next_line(std::string_view& rest) {
  const auto end = rest.find('\n');
  const std::string_view line = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
  return line;
}

// "Name: value" lines up to an empty line; what follows the empty line is the body (absent when
// the text has no empty line). A line without ':' is a name with an empty value.
struct HeaderBlock {
  platform::Headers headers;
  std::optional<std::string> body;
};

inline HeaderBlock read_header_block(std::string_view rest) {
  HeaderBlock block;
  while (!rest.empty()) {
    const std::string_view line = next_line(rest);
    if (line.empty()) {
      block.body = std::string(rest);
      break;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) {
      block.headers.emplace_back(std::string(line), std::string());
      continue;
    }
    std::string_view value = line.substr(colon + 1);
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    block.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  return block;
}

}  // namespace mirel::fuzz
