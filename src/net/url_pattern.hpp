// URL Pattern matching following the WHATWG URL Pattern standard: a pattern per URL component,
// each compiled once to a regular expression (PCRE2, with the ECMAScript regular expression
// syntax the standard uses translated on the way).
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "net/url.hpp"

namespace mirel::net {

struct UrlPatternInit {
  std::optional<std::string> protocol, username, password, hostname, port, pathname, search, hash,
      base_url;

  friend bool operator==(const UrlPatternInit&, const UrlPatternInit&) = default;
};

struct UrlPatternOptions {
  bool ignore_case = false;
};

struct UrlPatternComponentResult {
  std::string input;
  // A group that took no part in the match maps to nullopt.
  std::map<std::string, std::optional<std::string>> groups;
};

using UrlPatternInput = std::variant<std::string, UrlPatternInit>;

struct UrlPatternResult {
  std::vector<UrlPatternInput> inputs;  // the input, then the base URL text when one was given
  UrlPatternComponentResult protocol, username, password, hostname, port, pathname, search, hash;
};

namespace detail {
struct CompiledComponent;
}

// Immutable after creation; test() and exec() may run on any thread at once.
class UrlPattern {
 public:
  static Result<UrlPattern> create(std::string_view pattern,
                                   std::optional<std::string_view> base_url = {},
                                   UrlPatternOptions options = {});
  static Result<UrlPattern> create(const UrlPatternInit& init, UrlPatternOptions options = {});

  // The permission check's hot path: no parsing, no allocation.
  bool test(const Url& url) const;
  Result<bool> test(std::string_view input, std::optional<std::string_view> base_url = {}) const;
  Result<bool> test(const UrlPatternInit& input) const;

  Result<std::optional<UrlPatternResult>> exec(const Url& url) const;
  Result<std::optional<UrlPatternResult>> exec(std::string_view input,
                                               std::optional<std::string_view> base_url = {}) const;
  Result<std::optional<UrlPatternResult>> exec(const UrlPatternInit& input) const;

  // The normalised pattern string of each component.
  const std::string& protocol() const;
  const std::string& username() const;
  const std::string& password() const;
  const std::string& hostname() const;
  const std::string& port() const;
  const std::string& pathname() const;
  const std::string& search() const;
  const std::string& hash() const;
  bool has_regexp_groups() const;

 private:
  UrlPattern() = default;
  static constexpr int kComponents = 8;
  // Shared so that copies of a grant share one compiled pattern.
  std::shared_ptr<const detail::CompiledComponent> components_[kComponents];
};

}  // namespace mirel::net
