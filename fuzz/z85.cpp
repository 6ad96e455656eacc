// Z85 both ways: a text that decodes must encode back to itself, and bytes that encode must
// decode back to themselves.
#include "base/z85.hpp"

#include <cstdint>
#include <span>

#include "input.hpp"

using namespace mirel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  if (auto bytes = z85::decode(text)) {
    auto encoded = z85::encode(*bytes);
    MIREL_FUZZ_CHECK(encoded.has_value() && *encoded == text);
  }
  const auto whole = std::as_bytes(std::span(data, size - size % 4));
  auto encoded = z85::encode(whole);
  MIREL_FUZZ_CHECK(encoded.has_value());
  auto decoded = z85::decode(*encoded);
  MIREL_FUZZ_CHECK(decoded.has_value() && decoded->size() == whole.size() &&
                   std::equal(decoded->begin(), decoded->end(), whole.begin()));
  MIREL_FUZZ_CHECK(!z85::encode(std::as_bytes(std::span(data, size))).has_value() || size % 4 == 0);
  return 0;
}
