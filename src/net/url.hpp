// Network helpers: the WHATWG URL parser and serialiser, URL Pattern matching and
// percent-encoding. Written by hand because no Debian package carries a C++ URL parser that
// follows the WHATWG standard, and the permission check must read a URL exactly as the browser
// engine does. Depends on nothing of the product beyond base/error.hpp.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.hpp"

namespace mirel::net {

// A parsed, immutable URL. The serialisation (href) is kept as one string and every component is
// a view into it, found through offsets, so a parsed URL costs one allocation.
// Thread-safety: immutable after parse; any thread.
class Url {
 public:
  // Fails with the parser's short message, e.g. "relative URL without a base".
  static Result<Url> parse(std::string_view input, const Url* base = nullptr);

  std::string_view href() const { return href_; }
  std::string_view protocol() const;  // "https:"
  std::string_view scheme() const;    // "https"
  std::string_view username() const;
  std::string_view password() const;
  std::string_view host() const;      // hostname[:port], "" when null
  std::string_view hostname() const;  // "" when the host is null
  bool has_host() const { return has_host_; }
  std::string_view port() const;  // "" when null
  std::optional<std::uint16_t> port_number() const;
  std::string_view pathname() const;
  std::string_view search() const;  // "" or "?..."
  std::string_view hash() const;    // "" or "#..."
  std::string origin() const;       // ASCII serialisation, "null" for opaque origins
  bool is_special() const { return special_; }

  // Finer distinctions that search() and hash() hide: a query or fragment that is present but
  // empty ("https://a/?") is kept in href.
  bool has_query() const { return search_start_ != kNone; }
  bool has_fragment() const { return hash_start_ != kNone; }
  bool has_opaque_path() const { return opaque_path_; }
  bool has_credentials() const;
  // The query and fragment without their leading "?" / "#" ("" when null).
  std::string_view query() const;
  std::string_view fragment() const;

  friend bool operator==(const Url& a, const Url& b) { return a.href_ == b.href_; }

 private:
  friend class UrlBuilder;
  static constexpr std::uint32_t kNone = 0xffffffffu;

  Url() = default;
  std::size_t path_end() const;

  std::string href_;
  std::uint32_t scheme_end_ = 0;        // index of the ':' after the scheme
  std::uint32_t username_end_ = 0;      // end of the username (start of ":password" or "@")
  std::uint32_t host_start_ = 0;        // first byte of the hostname
  std::uint32_t host_end_ = 0;          // end of the hostname (start of ":port" if any)
  std::uint32_t port_end_ = 0;          // end of the authority; the path area starts here
  std::uint32_t path_start_ = 0;        // first byte of the path (after the "/." guard if any)
  std::uint32_t search_start_ = kNone;  // index of '?'
  std::uint32_t hash_start_ = kNone;    // index of '#'
  std::int32_t port_ = -1;              // -1 when null
  bool has_host_ = false;
  bool opaque_path_ = false;
  bool special_ = false;
};

// A parsed URL shared by its copies, for one that travels with every call: a copy costs a
// reference count where a Url's costs a copy of its text. Made from a Url implicitly, so call
// records can be written with one, and converts to the Url it holds.
// Thread-safety: as Url; copies may go to any thread.
class SharedUrl {
 public:
  SharedUrl(Url url) : url_(std::make_shared<const Url>(std::move(url))) {}

  operator const Url&() const { return *url_; }
  const Url& operator*() const { return *url_; }
  const Url* operator->() const { return url_.get(); }

  friend bool operator==(const SharedUrl& a, const SharedUrl& b) { return *a.url_ == *b.url_; }

 private:
  std::shared_ptr<const Url> url_;  // never null
};

// Percent-decoding used by several callers: bytes out, no UTF-8 validation. A "%" not followed
// by two hexadecimal digits is kept as it stands. Any thread.
std::string percent_decode(std::string_view input);

}  // namespace mirel::net
