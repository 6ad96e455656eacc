#include "app/webview_setup.hpp"

#include <utility>

#include "assets/assets.hpp"

namespace mirel::app {

struct BridgeState {
  std::string invoke_key;
  std::string platform_name;
};

Result<std::shared_ptr<BridgeState>> prepare_bridge(std::string invoke_key,
                                                    std::string platform_name) {
  return std::make_shared<BridgeState>(
      BridgeState{std::move(invoke_key), std::move(platform_name)});
}

namespace {

// Built-in assets are decompressed on a worker; the backend finishes the request on the main
// thread.
platform::SchemeHandler asset_handler(AppContext& app) {
  const config::BuildContext* build = &app.build;
  WorkerPool* workers = &app.workers;
  return [build, workers](platform::SchemeRequest request, platform::SchemeResponder respond) {
    workers->post([build, request = std::move(request), respond = std::move(respond)] {
      respond(assets::answer_asset_request(*build->assets, build->asset_policy, request));
    });
  };
}

}  // namespace

void assemble_webview(AppContext& app, platform::WebViewSpec& spec) {
  for (bridge::Plugin* plugin : app.plugins.all()) {
    if (auto script = plugin->page_script()) {
      script->source = "(function () { " + script->source + " })();";
      spec.scripts.push_back(std::move(*script));
    }
  }
  spec.schemes.emplace_back(std::string(assets::kScheme), asset_handler(app));
  // Until the bridge answers calls, every call fails plainly instead of hanging.
  spec.schemes.emplace_back("ipc", [](platform::SchemeRequest, platform::SchemeResponder respond) {
    respond({.status = 500,
             .headers = {{"Content-Type", "text/plain"}, {"Access-Control-Allow-Origin", "*"}},
             .body = "bridge not ready"});
  });
}

}  // namespace mirel::app
