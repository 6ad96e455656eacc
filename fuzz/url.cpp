// The URL parser. An input with a NUL byte is a base address, the NUL, and an address read
// against that base. Every parsed URL must serialise to an address that parses to itself, and a
// tuple origin must read back as the same origin.
#include "net/url.hpp"

#include <cstdint>

#include "input.hpp"

using namespace mirel;

namespace {

void check(const net::Url& url) {
  (void)url.protocol(), (void)url.username(), (void)url.password(), (void)url.host();
  (void)url.port_number(), (void)url.pathname(), (void)url.search(), (void)url.hash();
  (void)url.query(), (void)url.fragment(), (void)url.has_credentials();
  auto again = net::Url::parse(url.href());
  MIREL_FUZZ_CHECK(again.has_value());
  MIREL_FUZZ_CHECK(again->href() == url.href());
  const std::string origin = url.origin();
  if (origin != "null") {
    auto parsed = net::Url::parse(origin);
    MIREL_FUZZ_CHECK(parsed.has_value());
    MIREL_FUZZ_CHECK(parsed->origin() == origin);
  }
  (void)net::percent_decode(url.pathname());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  const auto nul = text.find('\0');
  if (nul == std::string_view::npos) {
    if (auto url = net::Url::parse(text)) check(*url);
    return 0;
  }
  auto base = net::Url::parse(text.substr(0, nul));
  if (!base) return 0;
  check(*base);
  if (auto url = net::Url::parse(text.substr(nul + 1), &*base)) check(*url);
  return 0;
}
