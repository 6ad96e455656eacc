#include "assets/assets.hpp"
#include "net/url.hpp"

namespace mirel::assets {
namespace {

platform::SchemeResponse error_response(platform::Headers headers, std::string text) {
  headers.emplace_back("Content-Type", "text/plain");
  return {.status = 500, .headers = std::move(headers), .body = std::move(text)};
}

// The asset name a request address designates: the path after the origin without query and
// fragment, one trailing "/" and the leading "/" removed, percent-decoded; "index.html" when
// nothing is left.
std::string asset_name(std::string_view url) {
  url = url.substr(0, url.find_first_of("?#"));
  std::string_view path;
  if (url.starts_with(kOrigin) && url.size() > kOrigin.size()) path = url.substr(kOrigin.size());
  if (path.ends_with('/')) path.remove_suffix(1);
  std::string name = net::percent_decode(path);
  if (name.empty()) return "index.html";
  if (name.starts_with('/')) name.erase(0, 1);
  return name;
}

}  // namespace

platform::SchemeResponse answer_asset_request(const AssetTable& table, const AssetPolicy& policy,
                                              const platform::SchemeRequest& request) {
  platform::Headers headers;
  for (std::string_view name : kExtraHeaderOrder) {
    if (auto it = policy.extra_headers.find(name); it != policy.extra_headers.end()) {
      headers.emplace_back(std::string(name), it->second);
    }
  }
  headers.emplace_back("Access-Control-Allow-Origin", request.window_origin.str());

  const std::string name = asset_name(request.url);
  const std::string candidates[] = {"/" + name, "/" + name + ".html", "/" + name + "/index.html",
                                    "/index.html"};
  const AssetEntry* entry = nullptr;
  for (const auto& key : candidates) {
    if ((entry = table.find(key)) != nullptr) break;
  }
  if (entry == nullptr) return error_response(std::move(headers), "asset not found: " + name);

  auto bytes = AssetTable::decompress(*entry);
  if (!bytes) return error_response(std::move(headers), bytes.error().message);

  // The type follows the key that was found rather than the name asked for: "/notes" served from
  // "/notes.html", or any unknown path served from "/index.html", is still a page.
  std::string type = content_type_for(entry->key, *bytes);
  if (policy.content_security_policy && type == "text/html") {
    headers.emplace_back("Content-Security-Policy", *policy.content_security_policy);
  }
  headers.emplace_back("Content-Type", std::move(type));
  return {.status = 200, .headers = std::move(headers), .body = std::move(*bytes)};
}

std::string window_origin(std::string_view first_address) {
  auto url = net::Url::parse(first_address);
  // data: addresses have an opaque origin. So does an address without a host (about:, file:):
  // "scheme://" with nothing after it would name no origin at all.
  if (!url || url->scheme() == "data" || !url->has_host() || url->hostname().empty()) {
    return "null";
  }
  std::string origin(url->scheme());
  origin += "://";
  // The engine writes a page's origin with the host in ASCII lower case, for the registered
  // schemes too, whose hosts the address keeps as written ("bridge://LocalHost"); the answer's
  // Access-Control-Allow-Origin must match it byte for byte.
  for (char c : url->host()) {  // hostname, plus ":port" when the port is not the default
    origin += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return origin;
}

}  // namespace mirel::assets
