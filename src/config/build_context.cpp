/*
 * Builds the start-up record from data compiled into the program. The configuration is parsed and
 * all its window addresses are checked before the context is filled, so a failure returns an error
 * and no partly filled context. The addresses are only tested here; the configuration keeps them
 * as written.
 */
#include "config/build_context.hpp"

#include "config/generated.hpp"

namespace mirel::config {

assets::AssetPolicy asset_policy(const SecurityConfig& security) {
  assets::AssetPolicy policy;
  policy.extra_headers = security.headers;
  policy.content_security_policy = security.csp;
  return policy;
}

Result<BuildContext> make_build_context() {
  // The document was validated when it was generated; parse errors here mean a damaged build.
  auto document = nlohmann::json::parse(generated::kConfigDocument, nullptr, false);
  if (document.is_discarded()) return fail("compiled-in configuration is not valid JSON");
  auto config = parse_config(document);
  if (!config) return fail("compiled-in configuration: " + config.error().message);
  for (const auto& window : config->app.windows) {
    if (auto address = window_address(window.url); !address) {
      return fail("window \"" + window.label + "\": " + address.error().message);
    }
  }
  BuildContext context;
  // The policy must be taken before the next line moves the configuration away.
  context.asset_policy = asset_policy(config->app.security);
  context.config = std::move(*config);
  context.assets = &generated::asset_table();
  context.default_icon = &generated::kDefaultIcon;
  context.package = generated::package_info();
  context.grants = generated::grant_table();
  return context;
}

}  // namespace mirel::config
