// URL Pattern matching of an input address, as the permission check does it: a pattern on the
// first line, the address on the second, and optionally the pattern's base on the third. The
// check's fast path (a parsed URL) must agree with matching the address text.
#include "net/url_pattern.hpp"

#include <cstdint>

#include "input.hpp"

using namespace mirel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest = fuzz::as_text(data, size);
  const std::string_view pattern_text = fuzz::next_line(rest);
  const std::string_view input = fuzz::next_line(rest);
  const bool has_base = !rest.empty();
  const std::string_view base = fuzz::next_line(rest);

  auto pattern = has_base ? net::UrlPattern::create(pattern_text, base)
                          : net::UrlPattern::create(pattern_text);
  if (!pattern) return 0;
  (void)pattern->has_regexp_groups();

  const auto by_text = pattern->test(input);
  auto url = net::Url::parse(input);
  if (!url) return 0;
  const bool by_url = pattern->test(*url);
  MIREL_FUZZ_CHECK(by_text.has_value() && *by_text == by_url);
  auto result = pattern->exec(*url);
  MIREL_FUZZ_CHECK(result.has_value() && result->has_value() == by_url);
  return 0;
}
