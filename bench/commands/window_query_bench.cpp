// A window query's round trip ("plugin:window|inner_size": bridge, window family, GDK) against the
// bridge's bare echo command in the same page and run, and one that needs the X server
// (outer_position: frame extents). Needs a display. Prints rates and the query/echo ratios.
#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "commands/window_plugin.hpp"
#include "page_bench.hpp"

namespace {

using namespace mirel;
using nlohmann::json;

// Each round runs all six measurements in turn, so a slow change in the machine's load falls on
// the echo as well as on the queries. The sample answer is fetched after the last round, outside
// the timings. Only echo and inner_size get a warm-up pass.
constexpr const char* kPage = R"(<!doctype html><html><body><script>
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
const echo = (i) => I.invoke('plugin:bench|echo', { i });
const query = () => I.invoke('plugin:window|inner_size', {});
const framed = () => I.invoke('plugin:window|outer_position', {});
(async () => {
  await sequential(echo); await sequential(query);  // warm up
  const r = { n: N, echoSeq: [], querySeq: [], framedSeq: [], echo64: [], query64: [], framed64: [] };
  for (let k = 0; k < ROUNDS; k++) {
    r.echoSeq.push(await sequential(echo));
    r.querySeq.push(await sequential(query));
    r.framedSeq.push(await sequential(framed));
    r.echo64.push(await inFlight(echo));
    r.query64.push(await inFlight(query));
    r.framed64.push(await inFlight(framed));
  }
  r.sample = await query();
  fetch('report://r/', { method: 'POST', body: JSON.stringify(r) });
})();
</script></body></html>)";

}  // namespace

// Needs the application before the window plug-in and both plug-ins before the dispatcher, which
// keeps pointers to them; the order of the declarations also keeps them alive until it is gone.
int main() {
  auto authoriser = bench::bench_authoriser({"bridge", "ipc"});
  if (!authoriser) return 1;
  auto made = platform::gtk::make_application({.identifier = "org.mirel.QueryBench", .name = "Q"});
  if (!made) {
    std::fprintf(stderr, "%s\n", made.error().message.c_str());
    return 1;
  }
  bench::EchoPlugin echo;
  // Takes the application itself, so it can only be built once make_application has succeeded.
  commands::WindowPlugin window(**made);
  bridge::Dispatcher dispatcher(bench::kKey, **authoriser, {&echo, &window});
  const json report = bench::run_page(**made, dispatcher, "org.mirel.QueryBench", kPage);
  // Without an object there are no timings to look up.
  if (!report.is_object()) return 1;
  const double n = report["n"].get<double>();
  // The median is in milliseconds, hence the division by 1000: 2000 calls in 250 ms are 8000/s.
  // The key must be one of the arrays the page fills.
  const auto rate = [&](const char* key) {
    return n / (bench::median(report[key].get<std::vector<double>>()) / 1000.0);
  };
  const double echo_seq = rate("echoSeq"), query_seq = rate("querySeq");
  const double echo_64 = rate("echo64"), query_64 = rate("query64");
  const double framed_seq = rate("framedSeq"), framed_64 = rate("framed64");
  // The sample shows what inner_size really answered, so a query that returned something
  // unexpected is noticed beside its rate.
  std::printf("window query round trips per second (median of 3 rounds of %.0f calls; answer %s)\n",
              n, report["sample"].dump().c_str());
  // Both sides cross the same bridge, so the gap between them is the query's own work: 6000/s
  // against 8000/s gives 0.75.
  std::printf("  sequential:   bridge echo %8.0f/s   window inner_size %8.0f/s   ratio %.2f\n",
              echo_seq, query_seq, query_seq / echo_seq);
  std::printf("  64 in flight: bridge echo %8.0f/s   window inner_size %8.0f/s   ratio %.2f\n",
              echo_64, query_64, query_64 / echo_64);
  // These ratios are also taken against the echo, not against inner_size.
  std::printf(
      "  a query that asks the X server (outer_position): %8.0f/s sequential (ratio %.2f), "
      "%8.0f/s in flight (ratio %.2f)\n",
      framed_seq, framed_seq / echo_seq, framed_64, framed_64 / echo_64);
  return 0;
}
