#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace mirel {

// A semantic version (SemVer 2.0.0 syntax). Written by hand: no Debian-packaged C++ library
// reads versions this way, and the update rules rank build metadata, which SemVer itself ignores.
// Thread-safety: a plain value; any thread.
struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;    // dot-separated identifiers after '-', empty when absent
  std::vector<std::string> build;  // dot-separated identifiers after '+', empty when absent

  // Fails with the parser's message, e.g. "invalid leading zero in minor version number".
  static Result<Version> parse(std::string_view text);

  std::string to_string() const;

  // Update precedence: major, minor, patch; a pre-release ranks below its release; then build
  // metadata, where none ranks lowest. Equal only when all five parts are equal.
  friend std::strong_ordering operator<=>(const Version& a, const Version& b);
  friend bool operator==(const Version& a, const Version& b) = default;
};

}  // namespace mirel
