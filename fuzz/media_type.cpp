// The media-type reader. A parsed type must serialise to a text that reads back the same.
#include "base/media_type.hpp"

#include <cstdint>

#include "input.hpp"

using namespace mirel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto type = parse_media_type(fuzz::as_text(data, size));
  if (!type) return 0;
  (void)type->essence();
  (void)type->parameter("charset");
  const std::string text = type->serialize();
  auto again = parse_media_type(text);
  MIREL_FUZZ_CHECK(again.has_value());
  MIREL_FUZZ_CHECK(again->essence() == type->essence() && again->parameters == type->parameters);
  MIREL_FUZZ_CHECK(again->serialize() == text);
  return 0;
}
