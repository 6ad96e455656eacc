/*
 * Turns a window's url text into an absolute address and a WindowUrlKind. Text that begins with a
 * scheme is parsed as it stands; other text is taken as a path below assets::kOrigin. Both ways
 * end in net::Url::parse, and a failure there is reported with the text the caller gave.
 */
#include <cctype>

#include "assets/assets.hpp"
#include "config/config.hpp"
#include "net/url.hpp"

namespace mirel::config {
namespace {

// "scheme:" at the start, as the URL parser's scheme state reads it.
bool has_scheme(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  if (!std::isalpha(static_cast<unsigned char>(text[0]))) return false;
  // "index.html" has no colon and "page?x=a:b" stops here at the question mark, so both are paths;
  // "localhost:8080" counts as having the scheme "localhost".
  for (std::size_t i = 1; i < colon; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

}  // namespace

Result<WindowAddress> window_address(std::string_view url) {
  if (has_scheme(url)) {
    auto parsed = net::Url::parse(url);
    if (!parsed)
      return fail("invalid window url \"" + std::string(url) + "\": " + parsed.error().message);
    const auto scheme = parsed->scheme();
    const auto kind = scheme == "http" || scheme == "https" ? WindowUrlKind::External
                                                            : WindowUrlKind::CustomProtocol;
    return WindowAddress{kind, std::string(parsed->href())};
  }
  // A path inside the built-in assets, served under the asset scheme.
  std::string_view path = url;
  while (path.starts_with('/')) path.remove_prefix(1);
  auto parsed = net::Url::parse(std::string(assets::kOrigin) + "/" + std::string(path));
  if (!parsed)
    return fail("invalid window url \"" + std::string(url) + "\": " + parsed.error().message);
  return WindowAddress{WindowUrlKind::App, std::string(parsed->href())};
}

}  // namespace mirel::config
