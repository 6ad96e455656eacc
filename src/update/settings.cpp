/*
 * Turns the updater's JSON settings into an UpdaterSettings value, or into the error of the first
 * problem found. The public key is checked first, then the three flags, the endpoints and the
 * Windows block. The endpoint check depends on a flag read before it, so that order matters. The
 * plugin stores the result only when the whole block parsed.
 */
#include <string>
#include <tuple>

#include "update/updater_plugin.hpp"

namespace mirel::update {
namespace {

// A missing or null flag reads as false. Giving both spellings is an error even if their values
// agree or one is null, since presence is tested before the value.
Result<bool> read_flag(const nlohmann::json& block, const char* key, const char* alias) {
  auto it = block.find(key);
  auto alias_it = block.find(alias);
  if (it != block.end() && alias_it != block.end()) {
    return fail(std::string("duplicate field `") + key + "`");
  }
  if (it == block.end()) it = alias_it;
  if (it == block.end() || it->is_null()) return false;
  if (!it->is_boolean()) {
    return fail(std::string("invalid type: ") + it->type_name() + ", expected a boolean for key `" +
                key + "`");
  }
  return it->get<bool>();
}

}  // namespace

Result<UpdaterSettings> parse_updater_settings(const nlohmann::json* block) {
  if (!block || block->is_null()) return fail("missing field `pubkey`");
  if (!block->is_object()) {
    return fail(std::string("invalid type: ") + block->type_name() +
                ", expected the updater settings object");
  }
  UpdaterSettings out;
  auto pubkey = block->find("pubkey");
  if (pubkey == block->end()) return fail("missing field `pubkey`");
  if (!pubkey->is_string()) {
    return fail(std::string("invalid type: ") + pubkey->type_name() +
                ", expected a string for key `pubkey`");
  }
  out.pubkey = pubkey->get<std::string>();

  // Each tuple pairs the two spellings with a pointer into `out`, so one loop body fills all three
  // fields.
  for (auto [key, alias, member] :
       {std::tuple{"dangerousInsecureTransportProtocol", "dangerous-insecure-transport-protocol",
                   &out.dangerous_insecure_transport_protocol},
        std::tuple{"dangerousAcceptInvalidCerts", "dangerous-accept-invalid-certs",
                   &out.dangerous_accept_invalid_certs},
        std::tuple{"dangerousAcceptInvalidHostnames", "dangerous-accept-invalid-hostnames",
                   &out.dangerous_accept_invalid_hostnames}}) {
    auto flag = read_flag(*block, key, alias);
    if (!flag) return std::unexpected(flag.error());
    *member = *flag;
  }

  // A missing or null list leaves the endpoints empty and is not an error here.
  if (auto endpoints = block->find("endpoints");
      endpoints != block->end() && !endpoints->is_null()) {
    if (!endpoints->is_array()) {
      return fail(std::string("invalid type: ") + endpoints->type_name() +
                  ", expected a list of URLs for key `endpoints`");
    }
    for (const auto& entry : *endpoints) {
      if (!entry.is_string()) {
        return fail(std::string("invalid type: ") + entry.type_name() +
                    ", expected a URL string in `endpoints`");
      }
      auto url = net::Url::parse(entry.get<std::string>());
      if (!url) return fail(url.error().message);
      out.endpoints.push_back(std::move(*url));
    }
  }
  // Runs after the whole list has parsed, so a malformed URL is reported before an insecure one
  // that precedes it.
  if (!out.dangerous_insecure_transport_protocol) {
    for (const auto& url : out.endpoints) {
      if (url.scheme() != "https") return fail(std::string(kInsecureEndpointText));
    }
  }
  if (auto windows = block->find("windows"); windows != block->end() && !windows->is_null()) {
    if (!windows->is_object()) {
      return fail(std::string("invalid type: ") + windows->type_name() +
                  ", expected an object for key `windows`");
    }
    // The object is kept as it is; its contents are not checked here.
    out.windows = *windows;
  }
  return out;
}

Result<void> UpdaterPlugin::initialize(const nlohmann::json* settings) {
  auto parsed = parse_updater_settings(settings);
  if (!parsed) return std::unexpected(parsed.error());
  // Reached only on success, so a failed call leaves the earlier settings in place.
  settings_ = std::move(*parsed);
  return {};
}

}  // namespace mirel::update
