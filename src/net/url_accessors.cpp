// Component accessors, origin and the special-scheme table.
#include "net/url.hpp"
#include "net/url_internal.hpp"

namespace mirel::net {

// The path stops where the next component begins. The search is tested first because it precedes
// the hash when a URL has both; with neither, the path runs to the end of href_.
std::size_t Url::path_end() const {
  if (search_start_ != kNone) return search_start_;
  if (hash_start_ != kNone) return hash_start_;
  return href_.size();
}

// scheme_end_ is the index of the colon, so this view keeps the colon and scheme() drops it:
// "https:" against "https".
std::string_view Url::protocol() const {
  return std::string_view(href_).substr(0, scheme_end_ + 1);
}
std::string_view Url::scheme() const {
  return std::string_view(href_).substr(0, scheme_end_);
}

// The username begins three characters past scheme_end_, after "://". The view points into href_,
// so it is valid only as long as that string is unchanged.
std::string_view Url::username() const {
  if (!has_host_) return {};
  const std::size_t start = scheme_end_ + 3;
  return std::string_view(href_).substr(start, username_end_ - start);
}

std::string_view Url::password() const {
  if (!has_host_ || username_end_ >= host_start_ || href_[username_end_] != ':') return {};
  return std::string_view(href_).substr(username_end_ + 1, host_start_ - 1 - (username_end_ + 1));
}

bool Url::has_credentials() const {
  return has_host_ && host_start_ > scheme_end_ + 3;
}

std::string_view Url::host() const {
  return std::string_view(href_).substr(host_start_, port_end_ - host_start_);
}
std::string_view Url::hostname() const {
  return std::string_view(href_).substr(host_start_, host_end_ - host_start_);
}

// A negative port_ means the URL carries no port; otherwise the text starts one past the colon at
// host_end_.
std::string_view Url::port() const {
  if (port_ < 0) return {};
  return std::string_view(href_).substr(host_end_ + 1, port_end_ - host_end_ - 1);
}

std::optional<std::uint16_t> Url::port_number() const {
  if (port_ < 0) return std::nullopt;
  return static_cast<std::uint16_t>(port_);
}

std::string_view Url::pathname() const {
  return std::string_view(href_).substr(path_start_, path_end() - path_start_);
}

// A lone "?" gives an empty result here, so a caller can't tell an empty query from an absent one.
std::string_view Url::search() const {
  if (search_start_ == kNone) return {};
  const std::size_t end = hash_start_ != kNone ? hash_start_ : href_.size();
  if (end - search_start_ <= 1) return {};
  return std::string_view(href_).substr(search_start_, end - search_start_);
}

std::string_view Url::hash() const {
  if (hash_start_ == kNone || href_.size() - hash_start_ <= 1) return {};
  return std::string_view(href_).substr(hash_start_);
}

std::string_view Url::query() const {
  if (search_start_ == kNone) return {};
  const std::size_t end = hash_start_ != kNone ? hash_start_ : href_.size();
  return std::string_view(href_).substr(search_start_ + 1, end - search_start_ - 1);
}

std::string_view Url::fragment() const {
  if (hash_start_ == kNone) return {};
  return std::string_view(href_).substr(hash_start_ + 1);
}

// A blob URL takes the origin of the URL held in its path, but only when that one is http or
// https. The recursion therefore ends after one step, since those schemes don't enter this branch
// again.
std::string Url::origin() const {
  const std::string_view s = scheme();
  if (s == "blob") {
    auto inner = Url::parse(pathname());
    if (inner && (inner->scheme() == "http" || inner->scheme() == "https")) return inner->origin();
    return "null";
  }
  // file is a special scheme yet has an opaque origin, so it is excluded by name.
  if (!special_ || s == "file") return "null";
  std::string out;
  out.reserve(s.size() + 3 + (port_end_ - host_start_));
  out.append(s).append("://").append(host());
  return out;
}

}  // namespace mirel::net

namespace mirel::net::detail {

bool is_special_scheme(std::string_view scheme) {
  return default_port(scheme) != -2;
}

// -1 for a special scheme without a default port (file), -2 for a scheme that is not special.
int default_port(std::string_view scheme) {
  // Switching on the length first leaves at most two string comparisons per call.
  switch (scheme.size()) {
    case 2:
      return scheme == "ws" ? 80 : -2;
    case 3:
      return scheme == "ftp" ? 21 : scheme == "wss" ? 443 : -2;
    case 4:
      return scheme == "http" ? 80 : scheme == "file" ? -1 : -2;
    case 5:
      return scheme == "https" ? 443 : -2;
    default:
      return -2;
  }
}

}  // namespace mirel::net::detail
