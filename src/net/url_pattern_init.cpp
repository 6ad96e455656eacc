// URL Pattern inputs: canonicalisation of component values, the URLPatternInit processing and
// the constructor-string parser that splits a pattern string into components.
#include <fmt/format.h>

#include "net/url_internal.hpp"
#include "net/url_pattern_internal.hpp"

namespace mirel::net::detail {
namespace {

// URL parsing drops these characters wherever they occur, so the canonicalisers that imitate it do
// so first.
std::string without_tabs_and_newlines(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  }
  return out;
}

// The message quotes the value as the caller gave it, before any stripping.
std::unexpected<Error> invalid(std::string_view component, std::string_view value) {
  return fail(fmt::format("invalid {} '{}'", component, value));
}

}  // namespace

// Accepts a letter followed by letters, digits, "+", "-" or ".", and lowercases the result. An
// empty value passes, but one made up only of tabs and newlines fails, since nothing is left to be
// the first letter.
Result<std::string> canonicalize_protocol(std::string_view value) {
  if (value.empty()) return std::string();
  const std::string v = without_tabs_and_newlines(value);
  bool ok = !v.empty() && is_ascii_alpha(static_cast<unsigned char>(v[0]));
  for (char c : v) {
    const auto u = static_cast<unsigned char>(c);
    ok = ok && (is_ascii_alpha(u) || is_ascii_digit(u) || c == '+' || c == '-' || c == '.');
  }
  if (!ok) return invalid("protocol", value);
  std::string out;
  for (char c : v) out.push_back(ascii_lower(c));
  return out;
}

Result<std::string> canonicalize_username(std::string_view value) {
  std::string out;
  append_encoded(out, value, EncodeSet::kUserinfo);
  return out;
}

Result<std::string> canonicalize_password(std::string_view value) {
  return canonicalize_username(value);
}

// Cuts the host out of the value as a URL parser would and serialises it. Without a protocol the
// stricter rules for special schemes apply.
Result<std::string> canonicalize_hostname_for(std::string_view value,
                                              std::optional<std::string_view> protocol) {
  if (value.empty()) return std::string();
  const bool special = !protocol || protocol->empty() || is_special_scheme(*protocol);
  const std::string v = without_tabs_and_newlines(value);
  std::size_t end = 0;
  bool brackets = false;
  // A colon is accepted only within brackets, so "[::1]" passes and "a:80" fails. A path, search
  // or hash delimiter ends the host: "example.com/x" yields "example.com".
  for (; end < v.size(); ++end) {
    const char c = v[end];
    if (c == ':' && !brackets) return invalid("hostname", value);
    if (c == '/' || c == '?' || c == '#' || (special && c == '\\')) break;
    if (c == '[') brackets = true;
    if (c == ']') brackets = false;
  }
  const std::string_view buffer = std::string_view(v).substr(0, end);
  if (buffer.empty()) {
    // A special URL can't have an empty host, while other schemes may.
    if (special) return invalid("hostname", value);
    return std::string();
  }
  std::string out;
  if (parse_host(buffer, !special, out) != nullptr) return invalid("hostname", value);
  return out;
}

Result<std::string> canonicalize_hostname(std::string_view value) {
  return canonicalize_hostname_for(value, std::nullopt);
}

// Checks characters only, not the shape of an address, because the fixed text of a pattern may be
// just a piece of one.
Result<std::string> canonicalize_ipv6_hostname(std::string_view value) {
  std::string out;
  for (char c : value) {
    if (!is_ascii_hex(static_cast<unsigned char>(c)) && c != '[' && c != ']' && c != ':') {
      return invalid("IPv6 hostname", value);
    }
    out.push_back(ascii_lower(c));
  }
  return out;
}

// Reads the leading digits and ignores what follows, so "80a" gives "80" and "0080" does too. A
// value without a leading digit is an error.
Result<std::string> canonicalize_port_for(std::string_view value,
                                          std::optional<std::string_view> protocol) {
  if (value.empty()) return std::string();
  const std::string v = without_tabs_and_newlines(value);
  std::uint32_t port = 0;
  std::size_t digits = 0;
  for (char c : v) {
    if (!is_ascii_digit(static_cast<unsigned char>(c))) break;
    port = port * 10 + static_cast<std::uint32_t>(c - '0');
    // Checking after each digit also rules out overflow: port is at most 65535 before the next
    // step, which reaches 655359 at most.
    if (port > 65535) return invalid("port", value);
    ++digits;
  }
  if (digits == 0) return invalid("port", value);
  // The default port of the protocol is written as empty, matching how URLs store it: "443" with
  // "https" gives "".
  if (protocol && default_port(*protocol) == static_cast<int>(port)) return std::string();
  return std::to_string(port);
}

Result<std::string> canonicalize_port(std::string_view value) {
  return canonicalize_port_for(value, std::nullopt);
}

// Text without a leading slash may be the middle of a path, so "/-" is put before it and taken off
// again. "foo" becomes "/-foo" and comes back as "foo". The dash keeps a leading ".." from being
// resolved as a dot segment.
Result<std::string> canonicalize_pathname(std::string_view value) {
  if (value.empty()) return std::string();
  const bool leading_slash = value[0] == '/';
  std::string modified =
      without_tabs_and_newlines(std::string(leading_slash ? "" : "/-") + std::string(value));
  // The path start state consumes the first slash; the path state does the rest.
  std::string_view rest = modified;
  if (!rest.empty() && (rest[0] == '/' || rest[0] == '\\')) rest.remove_prefix(1);
  std::string out;
  // whole_input is set so that "?" and "#" are treated as path text and don't end the parse.
  parse_path(out, 0, rest, true, false, true);
  if (!leading_slash) out.erase(0, 2);
  return out;
}

Result<std::string> canonicalize_opaque_pathname(std::string_view value) {
  if (value.empty()) return std::string();
  const std::string v = without_tabs_and_newlines(value);
  std::string out;
  parse_opaque_path(out, v);
  return out;
}

Result<std::string> canonicalize_search(std::string_view value) {
  std::string out;
  append_encoded(out, without_tabs_and_newlines(value), EncodeSet::kQuery);
  return out;
}

Result<std::string> canonicalize_hash(std::string_view value) {
  std::string out;
  append_encoded(out, without_tabs_and_newlines(value), EncodeSet::kFragment);
  return out;
}

namespace {

// Text inherited from a base URL is literal. In a pattern it must be escaped, or a "*" or ":" in
// the base path would act as pattern syntax.
std::string base_string(std::string_view value, InitType type) {
  return type == InitType::kPattern ? escape_pattern_string(value) : std::string(value);
}

bool is_absolute_pathname(std::string_view s, InitType type) {
  if (s.empty()) return false;
  if (s[0] == '/') return true;
  if (type == InitType::kUrl) return false;
  if (s.size() < 2) return false;
  // In a pattern the first slash may be escaped or sit inside a group, so "\/" and "{/" also count
  // as absolute.
  return (s[0] == '\\' || s[0] == '{') && s[1] == '/';
}

}  // namespace

// Merges an init with its base URL, then applies the init's own values on top. For kUrl the values
// are canonicalised; for kPattern they are kept as written, since compile_component() receives the
// canonicalisers later.
Result<UrlPatternInit> process_init(const UrlPatternInit& init, InitType type) {
  UrlPatternInit result;
  if (type == InitType::kUrl) {
    // For kUrl a missing component is empty. For kPattern it stays nullopt, which create() later
    // turns into "*".
    result.protocol = result.username = result.password = result.hostname = result.port =
        result.pathname = result.search = result.hash = std::string();
  }
  std::optional<Url> base;
  if (init.base_url) {
    auto parsed = Url::parse(*init.base_url);
    if (!parsed) return fail("invalid base URL: " + parsed.error().message);
    base = std::move(*parsed);
    const bool p = init.protocol.has_value(), h = init.hostname.has_value(),
               o = init.port.has_value(), u = init.username.has_value(),
               w = init.password.has_value(), pa = init.pathname.has_value(),
               s = init.search.has_value(), ha = init.hash.has_value();
    if (!p) result.protocol = base_string(base->scheme(), type);
    // Credentials aren't inherited by patterns; without this test a base URL with a username would
    // narrow the pattern to that user.
    if (type != InitType::kPattern && !p && !h && !o && !u) {
      result.username = base_string(base->username(), type);
    }
    if (type != InitType::kPattern && !p && !h && !o && !u && !w) {
      result.password = base_string(base->password(), type);
    }
    if (!p && !h) result.hostname = base_string(base->hostname(), type);
    if (!p && !h && !o) result.port = base_string(base->port(), type);
    if (!p && !h && !o && !pa) result.pathname = base_string(base->pathname(), type);
    if (!p && !h && !o && !pa && !s) result.search = base_string(base->query(), type);
    if (!p && !h && !o && !pa && !s && !ha) result.hash = base_string(base->fragment(), type);
  }
  if (init.protocol) {
    std::string_view v = *init.protocol;
    // Both "https:" and "https" are accepted; the colon is not part of the stored value.
    if (!v.empty() && v.back() == ':') v.remove_suffix(1);
    if (type == InitType::kPattern) {
      result.protocol = std::string(v);
    } else {
      auto c = canonicalize_protocol(v);
      if (!c) return fail(c.error().message);
      result.protocol = std::move(*c);
    }
  }
  auto process = [type](const std::string& v, auto canon) -> Result<std::string> {
    if (type == InitType::kPattern) return v;
    return canon(v);
  };
  if (init.username) {
    auto r = process(*init.username, canonicalize_username);
    if (!r) return fail(r.error().message);
    result.username = std::move(*r);
  }
  if (init.password) {
    auto r = process(*init.password, canonicalize_password);
    if (!r) return fail(r.error().message);
    result.password = std::move(*r);
  }
  // This view refers to the string inside result.protocol, so the protocol must be final by now
  // and must not be assigned again below.
  const std::optional<std::string_view> protocol =
      result.protocol ? std::optional<std::string_view>(*result.protocol) : std::nullopt;
  if (init.hostname) {
    auto r = process(*init.hostname,
                     [&](std::string_view v) { return canonicalize_hostname_for(v, protocol); });
    if (!r) return fail(r.error().message);
    result.hostname = std::move(*r);
  }
  if (init.port) {
    auto r =
        process(*init.port, [&](std::string_view v) { return canonicalize_port_for(v, protocol); });
    if (!r) return fail(r.error().message);
    result.port = std::move(*r);
  }
  if (init.pathname) {
    std::string pathname = *init.pathname;
    // A relative pathname replaces everything after the last slash of the base path: "c" against
    // "/a/b" gives "/a/c". An opaque base path has no directories to resolve against.
    if (base && !base->has_opaque_path() && !is_absolute_pathname(pathname, type)) {
      const std::string base_path = base_string(base->pathname(), type);
      const std::size_t slash = base_path.rfind('/');
      if (slash != std::string::npos) pathname = base_path.substr(0, slash + 1) + pathname;
    }
    if (type == InitType::kPattern) {
      result.pathname = std::move(pathname);
    } else {
      // Without a known protocol the path is treated as hierarchical, the same choice
      // canonicalize_hostname_for() makes for hosts.
      const bool special_or_empty = !protocol || protocol->empty() || is_special_scheme(*protocol);
      auto r = special_or_empty ? canonicalize_pathname(pathname)
                                : canonicalize_opaque_pathname(pathname);
      if (!r) return fail(r.error().message);
      result.pathname = std::move(*r);
    }
  }
  if (init.search) {
    std::string_view v = *init.search;
    if (!v.empty() && v.front() == '?') v.remove_prefix(1);
    auto r = process(std::string(v), canonicalize_search);
    if (!r) return fail(r.error().message);
    result.search = std::move(*r);
  }
  if (init.hash) {
    std::string_view v = *init.hash;
    if (!v.empty() && v.front() == '#') v.remove_prefix(1);
    auto r = process(std::string(v), canonicalize_hash);
    if (!r) return fail(r.error().message);
    result.hash = std::move(*r);
  }
  return result;
}

}  // namespace mirel::net::detail
