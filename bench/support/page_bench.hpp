// What the engine benchmarks share: one page served at bridge://localhost/ in a window of a GTK
// application, with the bridge's ipc scheme wired to a dispatcher, and the page's one report
// (POSTed to report://) ending the run. Needs a display.
#pragma once

#include <algorithm>
#include <cstdio>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "bridge/page_scripts.hpp"
#include "bridge/transport.hpp"
#include "config/build_context.hpp"
#include "platform/gtk/backend.hpp"

namespace mirel::bench {

inline constexpr const char* kKey = "bench-key-0123456789";

// "plugin:bench|echo": answers with the call's JSON payload.
class EchoPlugin final : public bridge::Plugin {
 public:
  std::string_view name() const override { return "bench"; }
  Result<void> initialize(const nlohmann::json*) override { return {}; }
  bool handle(bridge::Invocation& call) override {
    call.resolve(std::get<nlohmann::json>(call.body()));
    return true;
  }
};

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

inline platform::SchemeResponse json_answer(std::string body) {
  return {.status = 200,
          .headers = {{"Access-Control-Allow-Origin", "*"}, {"Content-Type", "application/json"}},
          .body = std::move(body)};
}

// The compiled grants plus "plugin:bench|echo" for local pages of "main"; `schemes` are the
// schemes whose pages count as local.
inline Result<std::unique_ptr<permissions::Authoriser>> bench_authoriser(
    std::vector<std::string> schemes) {
  auto build = config::make_build_context();
  if (!build) return std::unexpected(build.error());
  auto grants = build->grants;
  grants.allowed["plugin:bench|echo"] = {
      permissions::CommandGrant{permissions::ContextKind::Local, "", {"main"}, {}, std::nullopt}};
  return permissions::Authoriser::create(std::move(grants),
                                         {"bridge://localhost", std::nullopt, std::move(schemes)});
}

// Shows `page` in a window of `app` until the page reports; null when it did not. `more_schemes`
// may add schemes of the benchmark's own to the web view.
inline nlohmann::json run_page(
    platform::Application& app, bridge::Dispatcher& dispatcher, const std::string& data_store,
    const char* page, const std::function<void(platform::WebViewSpec&)>& more_schemes = {}) {
  auto scripts = bridge::PageScripts::make({kKey, "linux", false}, {});
  nlohmann::json report;
  bridge::WebViewLink link;
  link.site = {"main", "main"};
  link.alive = [&app] { return app.find_webview("main") != nullptr; };
  link.evaluate = [&app](std::string script, platform::ScriptWorld world) {
    app.post([&app, script = std::move(script), world]() mutable {
      if (auto* view = app.find_webview("main")) view->evaluate_script(std::move(script), world);
    });
  };
  platform::WebViewSpec spec{.label = "main",
                             .window_label = "main",
                             .url = "bridge://localhost/",
                             .window_origin = "bridge://localhost",
                             .scripts = *scripts->for_webview("main", "main"),
                             .data_store = data_store};
  spec.schemes.emplace_back("bridge", [page](platform::SchemeRequest, platform::SchemeResponder r) {
    r({.status = 200, .headers = {{"Content-Type", "text/html"}}, .body = page});
  });
  spec.schemes.emplace_back("ipc", bridge::make_ipc_scheme_handler(dispatcher, link));
  if (more_schemes) more_schemes(spec);
  spec.schemes.emplace_back(
      "report", [&](platform::SchemeRequest request, platform::SchemeResponder respond) {
        request.read_body(
            bridge::kMaxRequestBody, [&, respond](Result<std::optional<std::string>> body) {
              report = nlohmann::json::parse(body && *body ? **body : "null", nullptr, false);
              respond(json_answer("{}"));
              app.post([&app] { app.exit(0); });
            });
      });
  spec.ipc_handler = bridge::make_ipc_message_handler(dispatcher, link);

  app.run([&](platform::RunEvent& event) {
    if (event.kind != platform::RunEventKind::Ready) return;
    auto created =
        app.create_window({.label = "main", .title = "bench", .size = {300, 200}}, std::move(spec));
    if (!created) app.exit(1);
  });
  if (!report.is_object()) std::fprintf(stderr, "no report from the page\n");
  return report;
}

}  // namespace mirel::bench
