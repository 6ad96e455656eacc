/*
 * Reads the generator's inputs from disk and turns them into checked values, giving back an error
 * text at the first problem. JSON travels from read_file through read_json to the readers of
 * settings and catalogue, while a capability arrives already parsed and the icon goes from its
 * file straight to libpng. The readers test an object's keys and types before taking values out,
 * so wrong data ends as a Result rather than an exception. Reading settings does not judge them:
 * check_settings does that separately, and substitute only needs the names it meets to exist.
 */
#include <fmt/format.h>
#include <png.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "gen.hpp"
#include "net/url.hpp"
#include "net/url_pattern.hpp"
#include "permissions/resolve.hpp"

namespace mirel::gen {

using nlohmann::json;

Result<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(fmt::format("{}: cannot be read", path.string()));
  std::ostringstream text;
  // For an empty file this sets failbit on `text`, not on `in`, so the check below passes and the
  // result is an empty string.
  text << in.rdbuf();
  if (in.bad()) return fail(fmt::format("{}: read error", path.string()));
  return text.str();
}

Result<json> read_json(const fs::path& path) {
  auto text = read_file(path);
  if (!text) return std::unexpected(text.error());
  try {
    return json::parse(*text);
  } catch (const json::exception& e) {
    return fail(fmt::format("{}: {}", path.string(), e.what()));
  }
}

// Copies the text in one pass, with `from` marking the first character not yet copied. Inserted
// values are not scanned again, so a placeholder inside a setting's value stays as it is.
Result<std::string> substitute(std::string_view text,
                               const std::map<std::string, std::string>& settings) {
  constexpr std::string_view kOpen = "${MIREL_";
  std::string out;
  std::size_t from = 0;
  while (true) {
    const auto at = text.find(kOpen, from);
    if (at == std::string_view::npos) break;
    const auto close = text.find('}', at);
    if (close == std::string_view::npos) return fail("unterminated \"${\" in build input");
    // Skips "${" but keeps the MIREL_ prefix, since the settings are stored under full names. In
    // "a${MIREL_X}b", at is 1 and close is 10, so 7 characters from index 3 give "MIREL_X" and
    // copying resumes at 11.
    const std::string name(text.substr(at + 2, close - at - 2));
    auto it = settings.find(name);
    if (it == settings.end()) return fail(fmt::format("unknown build setting {}", name));
    out.append(text.substr(from, at - from));
    out += it->second;
    from = close + 1;
  }
  out.append(text.substr(from));
  return out;
}

Result<std::map<std::string, std::string>> read_settings(const fs::path& file) {
  auto document = read_json(file);
  if (!document) return std::unexpected(document.error());
  if (!document->is_object()) return fail(file.string() + ": expected an object");
  std::map<std::string, std::string> settings;
  for (const auto& [name, value] : document->items()) {
    if (!value.is_string()) return fail(fmt::format("{}: {} is not a text", file.string(), name));
    settings[name] = value.get<std::string>();
  }
  return settings;
}

namespace {

// Decodes padded standard base64. Line breaks and other characters outside the alphabet give
// nullopt, as does a length that is not a multiple of four; empty input gives an empty string, not
// nullopt.
std::optional<std::string> base64_decode(std::string_view text) {
  constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  std::uint32_t buffer = 0;
  int bits = 0;
  std::size_t padding = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '=') {
      // Padding may only fill the last two places: for 4 characters, i = 1 gives 3 < 4 and fails,
      // i = 2 gives 4 < 4 and passes.
      if (i + 2 < text.size()) return std::nullopt;
      ++padding;
      continue;
    }
    if (padding > 0) return std::nullopt;
    const auto digit = kAlphabet.find(text[i]);
    if (digit == std::string_view::npos) return std::nullopt;
    buffer = buffer << 6 | static_cast<std::uint32_t>(digit);
    bits += 6;
    // `bits` counts the bits not yet written out, 12 at most here. For "TW", digits 19 and 22 make
    // 19 * 64 + 22 = 1238; with 12 bits held, 4 stay behind and 1238 >> 4 = 77 is the byte 'M'.
    // Older bits remain above, hence the mask.
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xff));
    }
  }
  return out;
}

// The key is encoded twice: the outer base64 holds a two-line text, whose second line is base64
// again.
Result<void> check_pubkey(const std::string& value) {
  const auto bad = [](std::string_view why) {
    return fail(fmt::format("MIREL_UPDATE_PUBKEY: {}", why));
  };
  if (value.size() != 152) return bad("expected 152 characters of base64");
  auto text = base64_decode(value);
  if (!text) return bad("not standard base64");
  std::istringstream lines(*text);
  std::string comment, key;
  std::getline(lines, comment);
  // With no second line `key` stays empty, decodes to an empty string and fails the size test.
  std::getline(lines, key);
  if (!comment.starts_with("untrusted comment:")) return bad("first line is not a key comment");
  auto raw = base64_decode(key);
  // 42 bytes take 56 characters without padding, so a carriage return left at the end of the line
  // makes 57 and the decoding fails.
  if (!raw || raw->size() != 42 || !raw->starts_with("Ed")) {
    return bad("second line is not a minisign Ed25519 public key");
  }
  return {};
}

// Accepts two or more dot-separated parts of letters, digits and hyphens: "a.b-1" passes, while
// "app", "a..b" and "a.b." fail.
bool reverse_dns(std::string_view id) {
  std::size_t parts = 0;
  while (true) {
    const auto dot = id.find('.');
    const std::string_view part = id.substr(0, dot);
    if (part.empty() || !std::all_of(part.begin(), part.end(), [](char c) {
          return std::isalnum(static_cast<unsigned char>(c)) || c == '-';
        })) {
      return false;
    }
    ++parts;
    if (dot == std::string_view::npos) break;
    id.remove_prefix(dot + 1);
  }
  return parts >= 2;
}

}  // namespace

// Presence is settled for all nine names first, because map::at throws on a missing one. Checking
// stops at the first problem, and names outside the list are let through.
Result<void> check_settings(const std::map<std::string, std::string>& settings) {
  for (const char* name : {"MIREL_WEB_ORIGIN", "MIREL_WINDOW_URL", "MIREL_UPDATE_ENDPOINT",
                           "MIREL_UPDATE_PUBKEY", "MIREL_IDENTIFIER", "MIREL_AUTHORS",
                           "MIREL_DESCRIPTION", "MIREL_PRODUCT_NAME", "MIREL_FILE_NAME"}) {
    if (!settings.contains(name)) return fail(fmt::format("build setting {} is missing", name));
    if (settings.at(name).find_first_of("\r\n") != std::string::npos) {
      return fail(fmt::format("build setting {} must be one line", name));
    }
  }
  const std::string& origin = settings.at("MIREL_WEB_ORIGIN");
  auto url = net::Url::parse(origin);
  if (!url) return fail(fmt::format("MIREL_WEB_ORIGIN \"{}\": {}", origin, url.error().message));
  if ((url->scheme() != "http" && url->scheme() != "https") || url->has_credentials() ||
      url->pathname() != "/" || url->has_query() || url->has_fragment()) {
    return fail(
        fmt::format("MIREL_WEB_ORIGIN \"{}\": expected an http or https origin "
                    "(scheme and host, no path)",
                    origin));
  }
  if (auto address = config::window_address(settings.at("MIREL_WINDOW_URL")); !address) {
    return fail("MIREL_WINDOW_URL: " + address.error().message);
  }
  const std::string& endpoint = settings.at("MIREL_UPDATE_ENDPOINT");
  if (auto parsed = net::Url::parse(endpoint); !parsed) {
    return fail(fmt::format("MIREL_UPDATE_ENDPOINT \"{}\": {}", endpoint, parsed.error().message));
  }
  if (auto ok = check_pubkey(settings.at("MIREL_UPDATE_PUBKEY")); !ok) return ok;
  if (!reverse_dns(settings.at("MIREL_IDENTIFIER"))) {
    return fail(fmt::format("MIREL_IDENTIFIER \"{}\": expected a reverse-DNS name",
                            settings.at("MIREL_IDENTIFIER")));
  }
  for (const char* name :
       {"MIREL_AUTHORS", "MIREL_DESCRIPTION", "MIREL_PRODUCT_NAME", "MIREL_FILE_NAME"}) {
    if (settings.at(name).empty()) return fail(fmt::format("build setting {} is empty", name));
  }
  return {};
}

namespace {

Result<std::vector<std::string>> texts(const json& value, const std::string& at) {
  if (!value.is_array()) return fail(at + ": expected a list of texts");
  std::vector<std::string> out;
  for (const auto& item : value) {
    if (!item.is_string()) return fail(at + ": expected a list of texts");
    out.push_back(item.get<std::string>());
  }
  return out;
}

// Callers rely on the object test to use contains, value and operator[] afterwards. Keys are not
// required here, but a misspelt one is an error instead of being ignored.
Result<void> only_keys(const json& object, std::initializer_list<std::string_view> keys,
                       const std::string& at) {
  if (!object.is_object()) return fail(at + ": expected an object");
  for (const auto& [key, value] : object.items()) {
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) {
      return fail(fmt::format("{}: unknown key \"{}\"", at, key));
    }
  }
  return {};
}

}  // namespace

// The catalogue index names one data file per plug-in key, in catalogue order. Each file gives
// the key, its commands and the members of its default set; the catalogue rule makes the rest.
Result<permissions::PermissionCatalogue> read_catalogue(const fs::path& index) {
  auto document = read_json(index);
  if (!document) return std::unexpected(document.error());
  if (auto ok = only_keys(*document, {"plugins"}, index.string()); !ok) {
    return std::unexpected(ok.error());
  }
  // The default is null, which texts refuses, so "plugins" must be present; "commands" and
  // "default" below fall back to an empty list.
  auto files = texts(document->value("plugins", json()), index.string() + ": plugins");
  if (!files) return std::unexpected(files.error());
  permissions::PermissionCatalogue catalogue;
  for (const auto& name : *files) {
    const fs::path file = index.parent_path() / name;
    auto data = read_json(file);
    if (!data) return std::unexpected(data.error());
    const std::string at = file.string();
    if (auto ok = only_keys(*data, {"key", "commands", "default"}, at); !ok) {
      return std::unexpected(ok.error());
    }
    if (!data->contains("key") || !(*data)["key"].is_string())
      return fail(at + ": key: expected a text");
    const std::string key = (*data)["key"].get<std::string>();
    auto commands = texts(data->value("commands", json::array()), at + ": commands");
    if (!commands) return std::unexpected(commands.error());
    auto members = texts(data->value("default", json::array()), at + ": default");
    if (!members) return std::unexpected(members.error());
    // The catalogue keeps the index's order rather than sorting by key, so a repeat is found by
    // walking it.
    for (const auto& [existing, plugin] : catalogue) {
      if (existing == key) return fail(fmt::format("{}: plug-in key \"{}\" repeated", at, key));
    }
    catalogue.emplace_back(key, permissions::make_plugin_permissions(*commands, *members));
  }
  return catalogue;
}

Result<permissions::Capability> read_capability(const json& document) {
  if (auto ok = only_keys(document,
                          {"$schema", "identifier", "description", "local", "remote", "windows",
                           "webviews", "permissions", "platforms"},
                          "capability");
      !ok) {
    return std::unexpected(ok.error());
  }
  permissions::Capability capability;
  // An absent key leaves the Capability's own default in place. The contains test must come first,
  // as operator[] on a const json needs an existing key.
  const auto list = [&](const char* key, std::vector<std::string>& out) -> Result<void> {
    if (!document.contains(key)) return {};
    auto values = texts(document[key], fmt::format("capability: {}", key));
    if (!values) return std::unexpected(values.error());
    out = std::move(*values);
    return {};
  };
  if (auto ok = list("windows", capability.windows); !ok) return std::unexpected(ok.error());
  if (auto ok = list("webviews", capability.webviews); !ok) return std::unexpected(ok.error());
  if (auto ok = list("permissions", capability.permissions); !ok)
    return std::unexpected(ok.error());
  if (document.contains("local")) {
    if (!document["local"].is_boolean()) return fail("capability: local: expected true or false");
    capability.local = document["local"].get<bool>();
  }
  if (document.contains("remote")) {
    const json& remote = document["remote"];
    if (auto ok = only_keys(remote, {"urls"}, "capability: remote"); !ok) {
      return std::unexpected(ok.error());
    }
    auto urls = texts(remote.value("urls", json::array()), "capability: remote.urls");
    if (!urls) return std::unexpected(urls.error());
    // A pattern that does not compile would otherwise only fail when the program starts.
    for (const auto& url : *urls) {
      if (auto pattern = net::UrlPattern::create(url); !pattern) {
        return fail(
            fmt::format("capability: remote.urls: \"{}\": {}", url, pattern.error().message));
      }
    }
    capability.remote_urls = std::move(*urls);
  }
  if (capability.windows.empty() && capability.webviews.empty()) {
    return fail("capability: names no window or web-view label pattern");
  }
  return capability;
}

// Uses libpng's two-step reading: begin takes the header, finish decodes. The size is compared in
// between because finish fills a buffer of fixed size.
Result<config::IconRgba> read_icon(const fs::path& file) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, file.c_str())) {
    return fail(fmt::format("{}: {}", file.string(), image.message));
  }
  if (image.width != config::kIconSide || image.height != config::kIconSide) {
    // begin leaves read state behind that finish would release, so leaving early has to free it;
    // width and height stay readable for the message.
    png_image_free(&image);
    return fail(fmt::format("{}: expected a {}x{} image, found {}x{}", file.string(),
                            config::kIconSide, config::kIconSide, image.width, image.height));
  }
  image.format = PNG_FORMAT_RGBA;
  config::IconRgba pixels{};
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
    return fail(fmt::format("{}: {}", file.string(), image.message));
  }
  return pixels;
}

}  // namespace mirel::gen
