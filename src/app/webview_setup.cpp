#include "app/webview_setup.hpp"

#include <utility>

#include "app/app.hpp"
#include "app/bridge_state.hpp"
#include "app/script_batch.hpp"
#include "app/web_process.hpp"
#include "assets/assets.hpp"
#include "bridge/dispatcher.hpp"
#include "bridge/page_scripts.hpp"
#include "bridge/transport.hpp"
#include "net/url.hpp"
#include "permissions/authorise.hpp"

namespace mirel::app {

Result<std::shared_ptr<BridgeState>> prepare_bridge(std::string invoke_key,
                                                    std::string platform_name) {
  auto scripts = bridge::PageScripts::make({invoke_key, platform_name, false}, {});
  if (!scripts) return std::unexpected(scripts.error());
  auto state = std::make_shared<BridgeState>();
  state->invoke_key = std::move(invoke_key);
  state->platform_name = std::move(platform_name);
  state->scripts = std::move(*scripts);
  state->hub = std::make_unique<bridge::Hub>();
  state->events = std::make_unique<events::Events>(state->hub->pages);
  state->event_plugin = std::make_unique<events::EventPlugin>(*state->events);
  // Listeners of a document that is gone can never run.
  state->hub->pages.observe([events = state->events.get()](const std::string& webview) {
    events->documents_gone(webview);
  });
  return state;
}

namespace {

// Built-in assets are decompressed on a worker; the backend finishes the request on the main
// thread.
platform::SchemeHandler asset_handler(AppContext& app) {
  const config::BuildContext* build = &app.build;
  WorkerPool* workers = &app.workers;
  return [build, workers](platform::SchemeRequest request, platform::SchemeResponder respond) {
    // Asset requests never need a body; the reader must not leave the main thread.
    request.read_body = nullptr;
    workers->post([build, request = std::move(request), respond = std::move(respond)] {
      respond(assets::answer_asset_request(*build->assets, build->asset_policy, request));
    });
  };
}

// The custom schemes every web view registers; their pages count as local content.
const std::vector<std::string>& custom_schemes() {
  static const std::vector<std::string> schemes{std::string(assets::kScheme), "ipc"};
  return schemes;
}

Result<void> start_dispatcher(AppContext& app, BridgeState& state) {
  if (state.dispatcher) return {};
  const auto& config = app.build.config;
  if (config.app.security.freeze_prototype) {
    auto scripts = bridge::PageScripts::make({state.invoke_key, state.platform_name, true}, {});
    if (!scripts) return std::unexpected(scripts.error());
    state.scripts = std::move(*scripts);
  }
  permissions::LocalContent local;
  local.asset_origin = std::string(assets::kScheme) + "://localhost";
  if (net::Url::parse(config.build.frontend_dist)) local.frontend_url = config.build.frontend_dist;
  local.custom_schemes = custom_schemes();
  auto authoriser = permissions::Authoriser::create(app.build.grants, std::move(local));
  if (!authoriser) return std::unexpected(authoriser.error());
  state.authoriser = std::move(*authoriser);
  // The built-in families come before the registered plug-ins.
  std::vector<bridge::Plugin*> plugins{state.event_plugin.get()};
  for (bridge::Plugin* plugin : app.plugins.all()) plugins.push_back(plugin);
  state.dispatcher = std::make_unique<bridge::Dispatcher>(
      state.invoke_key, *state.authoriser, std::move(plugins), bridge::Dispatcher::AppHandler{},
      bridge::KeyMismatchLog::Writer{}, state.hub.get());
  return {};
}

// Every script for the web view (answers, channel records, events) goes through its one batch,
// so the order in which they were queued holds across all of them.
bridge::WebViewLink link_for(AppContext& app, const platform::WebViewSpec& spec,
                             const std::shared_ptr<ScriptBatch>& batch,
                             std::shared_ptr<bridge::SchemeCallLog> scheme_calls = nullptr) {
  platform::Application* platform = &app.platform;
  bridge::WebViewLink link;
  link.site = {spec.label, spec.window_label};
  link.alive = [platform, label = spec.label] { return platform->find_webview(label) != nullptr; };
  link.evaluate = [batch](std::string script, platform::ScriptWorld world) {
    batch->add(std::move(script), world);
  };
  link.scheme_calls = std::move(scheme_calls);
  return link;
}

}  // namespace

void assemble_webview(AppContext& app, platform::WebViewSpec& spec) {
  BridgeState& state = *app.bridge;
  if (auto started = start_dispatcher(app, state); !started) {
    fatal("Failed to setup app: " + started.error().message);
  }
  auto scripts = state.scripts.for_webview(spec.window_label, spec.label);
  if (!scripts) fatal("Failed to setup app: " + scripts.error().message);
  if (auto script = state.event_plugin->page_script()) {
    scripts->push_back(bridge::wrap_plugin_script(std::move(*script)));
  }
  for (bridge::Plugin* plugin : app.plugins.all()) {
    if (auto script = plugin->page_script()) {
      scripts->push_back(bridge::wrap_plugin_script(std::move(*script)));
    }
  }
  // The web view's own scripts come last.
  scripts->insert(scripts->end(), std::make_move_iterator(spec.scripts.begin()),
                  std::make_move_iterator(spec.scripts.end()));
  spec.scripts = std::move(*scripts);

  spec.schemes.emplace_back(std::string(assets::kScheme), asset_handler(app));
  auto batch = std::make_shared<ScriptBatch>(app.platform, spec.label);
  auto scheme_calls = std::make_shared<bridge::SchemeCallLog>();
  spec.schemes.emplace_back(
      "ipc",
      bridge::make_ipc_scheme_handler(*state.dispatcher, link_for(app, spec, batch, scheme_calls)));
  spec.ipc_handler =
      bridge::make_ipc_message_handler(*state.dispatcher, link_for(app, spec, batch, scheme_calls));

  // Channel records and event deliveries reach the web view in the bridge's world.
  auto link = link_for(app, spec, batch);
  state.hub->webview_created(spec.label, spec.window_label,
                             [evaluate = std::move(link.evaluate)](std::string script) {
                               evaluate(std::move(script), platform::ScriptWorld::Bridge);
                             });
  // Each commit of the main frame ends the documents before it, whether or not the new one
  // ever calls.
  spec.on_document_committed = [hub = state.hub.get(), label = spec.label,
                                previous = std::move(spec.on_document_committed)] {
    if (previous) previous();
    hub->pages.committed(label);
  };
  // The bridge knows a document from its main frame's commit: one restored from the engine's
  // back/forward cache would have no listeners or channels the shell knows. Going back loads
  // the page again instead.
  spec.back_forward_cache = false;
  // A web process that ended took its document with it: what the document held is released as
  // on a navigation, and the page is loaded again within the rule's bounds.
  spec.on_web_process_ended = [hub = state.hub.get(), label = spec.label,
                               rule = std::make_shared<ReloadRule>()] {
    hub->pages.committed(label);
    return rule->allow(ReloadRule::Clock::now());
  };
}

}  // namespace mirel::app
