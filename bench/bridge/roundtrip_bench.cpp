// Round trips per second from a page through the bridge (invoke → ipc scheme → key check →
// authorisation → plug-in → answer → promise), sequentially and with 64 calls in flight, side
// by side with a bare echo scheme handler on the same engine in the same run. Needs a display
// (run.sh starts Xvfb when there is none). Prints rates and the bridge/bare ratios.
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <thread>

#include "page_bench.hpp"

namespace {

using namespace mirel;
using nlohmann::json;

constexpr const char* kPage = R"(<!doctype html><html><body><script>
const KEY = 'bench-key-0123456789';
const I = window.__BRIDGE_INTERNALS__;
const N = 2000;
const ROUNDS = 3;
async function sequential(call) {
  const t0 = performance.now();
  for (let i = 0; i < N; i++) await call(i);
  return performance.now() - t0;
}
async function inFlight(call) {
  let next = 0;
  const t0 = performance.now();
  const lane = async () => { while (next < N) await call(next++); };
  await Promise.all(Array.from({ length: 64 }, lane));
  return performance.now() - t0;
}
const bridge = (i) => I.invoke('plugin:bench|echo', { i });
const bare = (i) => fetch('echo://localhost/', { method: 'POST', body: '{"i":' + i + '}',
  headers: { 'Content-Type': 'application/json' } }).then((r) => r.json());
// The bridge's native side and the engine alone: the request invoke would send, made by hand.
const raw = (i) => fetch('ipc://localhost/plugin%3Abench%7Cecho', { method: 'POST',
  body: '{"i":' + i + '}', headers: { 'Content-Type': 'application/json', 'Bridge-Callback': '1',
  'Bridge-Error': '2', 'Bridge-Invoke-Key': KEY } }).then((r) => r.json());
(async () => {
  await sequential(bare); await sequential(bridge);  // warm up
  const r = { n: N, bareSeq: [], bridgeSeq: [], rawSeq: [], bare64: [], bridge64: [], raw64: [] };
  for (let k = 0; k < ROUNDS; k++) {
    r.bareSeq.push(await sequential(bare));
    r.bridgeSeq.push(await sequential(bridge));
    r.rawSeq.push(await sequential(raw));
    r.bare64.push(await inFlight(bare));
    r.bridge64.push(await inFlight(bridge));
    r.raw64.push(await inFlight(raw));
  }
  fetch('report://r/', { method: 'POST', body: JSON.stringify(r) });
})();
</script></body></html>)";

}  // namespace

int main() {
  auto authoriser = bench::bench_authoriser({"bridge", "ipc", "echo"});
  if (!authoriser) return 1;
  bench::EchoPlugin plugin;
  bridge::Dispatcher dispatcher(bench::kKey, **authoriser, {&plugin});
  auto made = platform::gtk::make_application({.identifier = "org.mirel.BridgeBench", .name = "B"});
  if (!made) {
    std::fprintf(stderr, "%s\n", made.error().message.c_str());
    return 1;
  }
  const json report = bench::run_page(
      **made, dispatcher, "org.mirel.BridgeBench", kPage, [](platform::WebViewSpec& spec) {
        spec.schemes.emplace_back(
            "echo", [](platform::SchemeRequest request, platform::SchemeResponder respond) {
              request.read_body(bridge::kMaxRequestBody,
                                [respond](Result<std::optional<std::string>> body) {
                                  respond(bench::json_answer(body && *body ? **body : "{}"));
                                });
            });
      });
  if (!report.is_object()) return 1;
  const double n = report["n"].get<double>();
  const auto rate = [&](const char* key) {
    return n / (bench::median(report[key].get<std::vector<double>>()) / 1000.0);
  };
  const double bare_seq = rate("bareSeq"), bridge_seq = rate("bridgeSeq");
  const double bare_64 = rate("bare64"), bridge_64 = rate("bridge64");
  const double raw_seq = rate("rawSeq"), raw_64 = rate("raw64");
  std::printf("round trips per second (median of 3 rounds of %.0f calls)\n", n);
  std::printf("  sequential:   bare echo scheme %8.0f/s   bridge invoke %8.0f/s   ratio %.2f\n",
              bare_seq, bridge_seq, bridge_seq / bare_seq);
  std::printf("  64 in flight: bare echo scheme %8.0f/s   bridge invoke %8.0f/s   ratio %.2f\n",
              bare_64, bridge_64, bridge_64 / bare_64);
  std::printf(
      "  where the time goes: a hand-made ipc request (no page scripts) %8.0f/s sequential"
      " (ratio %.2f), %8.0f/s in flight (ratio %.2f)\n",
      raw_seq, raw_seq / bare_seq, raw_64, raw_64 / bare_64);
  return 0;
}
