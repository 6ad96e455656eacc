// A deterministic generator of odd addresses for the URL parser's differential and idempotence
// tests: mixed case, percent-escapes, IPv4 and IPv6 forms, IDNA, backslashes, tabs and line
// breaks, userinfo and ports, assembled from a fixed seed so that every run sees the same list.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mirel::test_support {

// `count` addresses (valid UTF-8) drawn from `seed`. The same seed always gives the same list,
// on any machine: the generator uses its own arithmetic, not the standard library's
// distributions.
std::vector<std::string> odd_urls(std::uint64_t seed, std::size_t count);

}  // namespace mirel::test_support
