// Channel and event throughput into a page, through the real engine, with the web view
// assembled as the shell does. Side by side in one run: small JSON channel messages per second;
// 1 MiB messages through the fetch path against the same bytes as one command answer each; and
// events per second to 1 and to 100 listeners. Needs a display (run.sh starts Xvfb).
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/bridge_state.hpp"
#include "app/webview_setup.hpp"
#include "bridge/invocation.hpp"
#include "config/build_context.hpp"
#include "platform/gtk/backend.hpp"

namespace {

using namespace mirel;
using nlohmann::json;

// A stream ends only when the end record has come and its index equals the number of messages
// received, so the end may arrive before the last messages without cutting the count short. An
// event run is over after listeners * count handler runs, 100 * 1000 = 100000 in the largest. The
// event name includes the number of listeners, "bench1" or "bench100", so the listener left from
// the first run does not fire in the second.
constexpr const char* kPage = R"(<!doctype html><html><body><script>
const I = window.__BRIDGE_INTERNALS__;
const now = () => performance.now();
function stream(kind, count) {
  return new Promise((resolve) => {
    let got = 0, end = null, bytes = 0;
    const t0 = now();
    const id = I.transformCallback((r) => {
      if (r.end) end = r.index; else { got++; bytes += r.message.byteLength || 0; }
      if (end !== null && got === end) resolve({ ms: now() - t0, count, bytes });
    });
    I.invoke('plugin:bench|stream', { onEvent: `__CHANNEL__:${id}`, kind, count });
  });
}
async function answers(count) {
  const t0 = now();
  let bytes = 0;
  for (let i = 0; i < count; i++) bytes += (await I.invoke('plugin:bench|mib')).byteLength;
  return { ms: now() - t0, count, bytes };
}
// The engine alone: the same bytes from a bare scheme handler, read in the page's world.
async function bare(count) {
  const t0 = now();
  let bytes = 0;
  for (let i = 0; i < count; i++) bytes += (await (await fetch('bulk://localhost/')).arrayBuffer()).byteLength;
  return { ms: now() - t0, count, bytes };
}
async function events(listeners, count) {
  let got = 0;
  let done;
  const all = new Promise((r) => (done = r));
  const name = 'bench' + listeners;
  for (let i = 0; i < listeners; i++) {
    await I.invoke('plugin:event|listen', { event: name, target: { kind: 'Any' },
      handler: I.transformCallback(() => { if (++got === listeners * count) done(); }) });
  }
  const t0 = now();
  await I.invoke('plugin:bench|emit', { event: name, count });
  await all;
  return { ms: now() - t0, count, deliveries: got };
}
(async () => {
  await stream('small', 2000);  // warm up
  const r = {};
  r.small = await stream('small', 20000);
  r.fetched = await stream('mib', 64);
  r.answers = await answers(64);
  r.bare = await bare(64);
  r.events1 = await events(1, 5000);
  r.events100 = await events(100, 1000);
  fetch('report://r/', { method: 'POST', body: JSON.stringify(r) });
})();
</script></body></html>)";

// The native end of the page's three commands: "mib" answers with bytes, "stream" sends through a
// channel, and "emit" raises events.
class BenchPlugin final : public bridge::Plugin {
 public:
  // Takes a reference to the caller's pointer, not the pointer's value, because the plug-in is
  // registered before the events object exists. The variable must outlive the plug-in.
  explicit BenchPlugin(events::Events*& events) : events_(events) {}
  std::string_view name() const override { return "bench"; }
  Result<void> initialize(const json*) override { return {}; }
  // Returns true once a command has been answered and false for a name it does not know.
  bool handle(bridge::Invocation& call) override {
    if (call.command() == "mib") {
      // One answer of 1 MiB, the same size as one "mib" message of the stream, so that the two
      // paths can be compared byte for byte.
      call.answer(bridge::CallAnswer::ok_bytes(std::string(1 << 20, 'm')));
    } else if (call.command() == "stream") {
      auto channel = call.channel_arg("onEvent");
      const bool mib = *call.arg<std::string>("kind") == "mib";
      const int count = *call.arg<int>("count");
      // Answers before the messages go out. The page does not time this answer; it waits for the
      // channel's end record.
      call.resolve(nullptr);
      // The thread outlives this call, so it captures everything by value and takes the channel
      // over. No end is sent by hand here: the channel is destroyed with the closure once the loop
      // is done.
      std::thread([channel = std::move(*channel), mib, count] {
        const std::string big(1 << 20, 'b');
        for (int i = 0; i < count; ++i) {
          if (mib) {
            (void)channel->send_bytes(big);
          } else {
            (void)channel->send_json(R"({"i":)" + std::to_string(i) + R"(,"progress":0.5})");
          }
        }
      }).detach();
    } else if (call.command() == "emit") {
      const std::string event = *call.arg<std::string>("event");
      const int count = *call.arg<int>("count");
      // All events are emitted before the command is answered. The page's clock starts before the
      // invoke and stops after the last handler run, so it covers both emission and delivery.
      for (int i = 0; i < count; ++i) (void)events_->emit(event, {{"i", i}});
      call.resolve(nullptr);
    } else {
      return false;
    }
    return true;
  }

 private:
  events::Events*& events_;
};

// Units per second for any counted field of a result: 20000 messages in 2000 ms give 10000/s, and
// with "bytes" the result is bytes per second.
double rate(const json& r, const char* what) {
  return r[what].get<double>() / (r["ms"].get<double>() / 1000);
}

}  // namespace

int main() {
  auto build = config::make_build_context();
  if (!build) return 1;
  // Only commands already in the table gain a grant here, so the benchmark's own commands need the
  // entries made below.
  for (auto& [name, grants] : build->grants.allowed) {
    grants.push_back({permissions::ContextKind::Local, "", {"*"}, {}, std::nullopt});
  }
  // The keys have the form the page invokes, such as "plugin:bench|stream".
  for (const char* c : {"stream", "mib", "emit"}) {
    build->grants.allowed[std::string("plugin:bench|") + c] = {
        {permissions::ContextKind::Local, "", {"*"}, {}, std::nullopt}};
  }
  auto made = platform::gtk::make_application({.identifier = "org.mirel.EventsBench", .name = "B"});
  if (!made) return 1;
  platform::Application& platform = **made;
  // Null until the bridge has been prepared. The plug-in refers to this variable and reads it when
  // an "emit" arrives, which cannot happen before the window is created inside run.
  events::Events* events = nullptr;
  app::PluginRegistry plugins;
  (void)plugins.add(std::make_unique<BenchPlugin>(events));
  app::WorkerPool workers(1);
  auto bridge = app::prepare_bridge("bench-key-events-012", "linux");
  if (!bridge) return 1;
  // From here on the plug-in sees the real object; this must come before platform.run.
  events = (*bridge)->events.get();
  app::AppContext app{*build, plugins, platform, workers, *bridge};
  json report;

  // Blocks until the report handler calls exit. The lambda works on locals of main by reference,
  // which is sound because they all outlive the run.
  const int code = platform.run([&](platform::RunEvent& event) {
    // The window is created on the Ready event; other events are ignored.
    if (event.kind != platform::RunEventKind::Ready) return;
    platform::WebViewSpec spec{.label = "bench",
                               .window_label = "bench",
                               .url = "bridge://localhost/bench",
                               .window_origin = "bridge://localhost",
                               .data_store = "org.mirel.EventsBench"};
    // Fills in the schemes, so it has to come before the loop that looks for one of them and
    // replaces its handler.
    app::assemble_webview(app, spec);
    // Only the "bridge" handler is swapped, to serve the benchmark page whatever the path; the
    // other schemes keep the handlers they were assembled with.
    for (auto& [scheme, handler] : spec.schemes) {
      if (scheme != "bridge") continue;
      handler = [](platform::SchemeRequest, platform::SchemeResponder respond) {
        respond({.status = 200, .headers = {{"Content-Type", "text/html"}}, .body = kPage});
      };
    }
    spec.schemes.emplace_back("bulk",
                              [](platform::SchemeRequest, platform::SchemeResponder respond) {
                                respond({.status = 200,
                                         .headers = {{"Content-Type", "application/octet-stream"},
                                                     {"Access-Control-Allow-Origin", "*"}},
                                         .body = std::string(1 << 20, 'z')});
                              });
    spec.schemes.emplace_back(
        "report", [&](platform::SchemeRequest r, platform::SchemeResponder respond) {
          r.read_body(1 << 20, [&, respond](Result<std::optional<std::string>> body) {
            // Parsing with exceptions off gives a discarded value for malformed text, and a
            // missing body gives null. Neither is an object, so both end in the "no report"
            // branch.
            report = json::parse(body && *body ? **body : "null", nullptr, false);
            respond({.status = 200, .headers = {{"Access-Control-Allow-Origin", "*"}}});
            // Called after the answer; it makes run return 0, the only code accepted below.
            platform.exit(0);
          });
        });
    (void)platform.create_window({.label = "bench", .title = "bench", .size = {300, 200}},
                                 std::move(spec));
  });
  if (code != 0 || !report.is_object()) {
    std::fprintf(stderr, "no report\n");
    return 1;
  }
  // A double, so the divisions below are not whole-number ones.
  const double mib = 1 << 20;
  std::printf("channel, small JSON messages:     %10.0f messages/s\n",
              rate(report["small"], "count"));
  // 64 messages of 1 MiB in 320 ms come out as 200 MiB/s.
  const double fetched = rate(report["fetched"], "bytes") / mib;
  const double answered = rate(report["answers"], "bytes") / mib;
  std::printf("channel, 1 MiB bytes (fetch path): %9.1f MiB/s\n", fetched);
  // Above 1, the channel's fetch path moves the bytes faster than one command answer each.
  std::printf("same bytes as one answer each:     %9.1f MiB/s   (fetch path / answer: %.2f)\n",
              answered, fetched / answered);
  // The bare scheme shows what the engine manages alone, so answered / bare is the share of that
  // speed left after the bridge's work.
  const double bare = rate(report["bare"], "bytes") / mib;
  std::printf("same bytes from a bare scheme:     %9.1f MiB/s   (answer / bare: %.2f)\n", bare,
              answered / bare);
  const double one = rate(report["events1"], "count");
  // Counts events, not deliveries: 1000 events in 500 ms are 2000 events/s, while the same run's
  // 100000 handler runs give 200000/s.
  const double hundred = rate(report["events100"], "count");
  std::printf("events to 1 listener:              %10.0f events/s\n", one);
  std::printf("events to 100 listeners:           %10.0f events/s (%.0f handler runs/s)\n", hundred,
              rate(report["events100"], "deliveries"));
  return 0;
}
