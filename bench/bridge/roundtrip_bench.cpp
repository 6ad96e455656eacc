// Round trips per second from a page through the bridge (invoke → ipc scheme → key check →
// authorisation → plug-in → answer → promise), sequentially and with 64 calls in flight, side
// by side with a bare echo scheme handler on the same engine in the same run. Needs a display
// (run.sh starts Xvfb when there is none). Prints rates and the bridge/bare ratios.
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "page_bench.hpp"

namespace {

using namespace mirel;
using nlohmann::json;

constexpr const char* kPage = R"(<!doctype html><html><body><script>
const KEY = 'bench-key-0123456789';
const I = window.__BRIDGE_INTERNALS__;
// Each variant runs in blocks, the variants taking turns block by block (the first of each turn
// moving on by one), so that a slow spell of a shared machine falls on all of them alike.
const SEQ_BLOCKS = 20, SEQ_CALLS = 100;
const FLIGHT_BLOCKS = 8, FLIGHT_CALLS = 400;
async function sequential(call, n) {
  const t0 = performance.now();
  for (let i = 0; i < n; i++) await call(i);
  return performance.now() - t0;
}
async function inFlight(call, n) {
  let next = 0;
  const t0 = performance.now();
  const lane = async () => { while (next < n) await call(next++); };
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
// The cost of the two worlds, apart from the bridge's own scripts: an event to a listener of
// the benchmark's in an isolated world and one back, with nothing between them ("hop") or with
// a fetch of the echo scheme made from that world between them ("hopFetch"), or with the
// bridge's own request made there as the sender makes it, with fetch ("hopIpc"), or with a request
// object instead ("hopIpcXhr"), which answers a call sooner alone but later with calls in flight.
const hopNode = [...document.childNodes].find((n) => n.nodeType === 8 && n.data === 'bench-hop');
const hopWaiting = new Map();
let hopNext = 0;
hopNode.addEventListener('pong', (e) => {
  const text = e.detail;
  const comma = text.indexOf(',');
  const id = +text.slice(0, comma);
  const done = hopWaiting.get(id);
  hopWaiting.delete(id);
  done(JSON.parse(text.slice(comma + 1)));
});
const hopVia = (type) => (i) => new Promise((resolve) => {
  const id = hopNext++;
  hopWaiting.set(id, resolve);
  hopNode.dispatchEvent(new CustomEvent(type, { detail: id + ',{"i":' + i + '}' }));
});
const hop = hopVia('ping');
const hopFetch = hopVia('fetch');
const hopIpc = hopVia('ipc');
const hopIpcXhr = hopVia('ipcXhr');
const invokeOnly = (i) => new Promise((resolve, reject) => {
  const callback = I.transformCallback((d) => { resolve(d); I.unregisterCallback(error); }, true);
  const error = I.transformCallback((d) => { reject(d); I.unregisterCallback(callback); }, true);
  I.ipc({ cmd: 'plugin:bench|echo', callback, error, payload: { i } });
});
const variants = { bare, bridge, raw, hop, hopFetch, hopIpc, hopIpcXhr, invokeOnly };
(async () => {
  for (const name in variants) await sequential(variants[name], 200);  // warm up
  const names = Object.keys(variants);
  const r = { seqCalls: SEQ_BLOCKS * SEQ_CALLS, flightCalls: FLIGHT_BLOCKS * FLIGHT_CALLS };
  for (const name of names) { r[name + 'Seq'] = 0; r[name + '64'] = 0; }
  const turns = async (blocks, suffix, run, n) => {
    for (let b = 0; b < blocks; b++) {
      for (let j = 0; j < names.length; j++) {
        const name = names[(b + j) % names.length];
        r[name + suffix] += await run(variants[name], n);
      }
    }
  };
  await turns(SEQ_BLOCKS, 'Seq', sequential, SEQ_CALLS);
  await turns(FLIGHT_BLOCKS, '64', inFlight, FLIGHT_CALLS);
  fetch('report://r/', { method: 'POST', body: JSON.stringify(r) });
})();
</script></body></html>)";

// The benchmark's own listener in the bridge's isolated world (see "hop" in the page).
constexpr const char* kHopScript = R"(
const node = document.createComment('bench-hop');
document.appendChild(node);
const pong = (text) => node.dispatchEvent(new CustomEvent('pong', { detail: text }));
node.addEventListener('ping', (e) => pong(e.detail));
// The bridge's request as the sender makes it, once with fetch and once with a request object.
const ipcUrl = 'ipc://localhost/plugin%3Abench%7Cecho';
const ipcHeaders = { 'Content-Type': 'application/json', 'Bridge-Callback': '3735928559',
  'Bridge-Error': '3735928558', 'Bridge-Invoke-Key': 'bench-key-0123456789',
  'Bridge-Document': window.__BRIDGE_DOCUMENT__ };
node.addEventListener('ipc', (e) => {
  const text = e.detail;
  const comma = text.indexOf(',');
  fetch(ipcUrl, { method: 'POST', body: text.slice(comma + 1), headers: ipcHeaders })
    .then((r) => { r.headers.get('Bridge-Response'); r.headers.get('Content-Type'); return r.text(); })
    .then((body) => pong(text.slice(0, comma + 1) + body));
});
node.addEventListener('ipcXhr', (e) => {
  const text = e.detail;
  const comma = text.indexOf(',');
  const request = new XMLHttpRequest();
  request.open('POST', ipcUrl);
  for (const name in ipcHeaders) request.setRequestHeader(name, ipcHeaders[name]);
  request.onreadystatechange = () => {
    if (request.readyState !== 2) return;
    request.getResponseHeader('Bridge-Response');
    request.responseType = request.getResponseHeader('Content-Type') === 'application/json' ? 'text' : 'arraybuffer';
  };
  request.onload = () => pong(text.slice(0, comma + 1) + request.response);
  request.send(text.slice(comma + 1));
});
node.addEventListener('fetch', (e) => {
  const text = e.detail;
  const comma = text.indexOf(',');
  fetch('echo://localhost/', { method: 'POST', body: text.slice(comma + 1),
    headers: { 'Content-Type': 'application/json' } })
    .then((r) => r.text()).then((body) => pong(text.slice(0, comma + 1) + body));
});
)";

}  // namespace

int main() {
  auto authoriser = bench::bench_authoriser({"bridge", "ipc", "echo"});
  if (!authoriser) return 1;
  bench::EchoPlugin plugin;
  // The dispatcher is given the object inside authoriser and the address of plugin. Both are
  // declared before it, so they are destroyed after it.
  bridge::Dispatcher dispatcher(bench::kKey, **authoriser, {&plugin});
  auto made = platform::gtk::make_application({.identifier = "org.mirel.BridgeBench", .name = "B"});
  if (!made) {
    std::fprintf(stderr, "%s\n", made.error().message.c_str());
    return 1;
  }
  const json report = bench::run_page(
      **made, dispatcher, "org.mirel.BridgeBench", kPage, [](platform::WebViewSpec& spec) {
        // Worlds share the document's nodes but not their JavaScript globals. The comment node is
        // therefore the meeting point: the page and this script exchange plain strings of the form
        // "7,{"i":7}" through events on it, and the number before the comma finds the waiting
        // promise.
        spec.scripts.push_back({.source = kHopScript, .world = platform::kIpcScriptWorld});
        // The baseline that the ratios divide by: this handler goes straight from the request body
        // to the answer, without the dispatcher. The bare and hopFetch variants both use it.
        spec.schemes.emplace_back(
            "echo", [](platform::SchemeRequest request, platform::SchemeResponder respond) {
              // respond is captured by value, so the callback holds its own copy and does not rely
              // on this handler's frame.
              request.read_body(bridge::kMaxRequestBody,
                                [respond](Result<std::optional<std::string>> body) {
                                  // The body is a result around an optional. A failed read and an
                                  // absent body both answer "{}", which the page can still parse,
                                  // so the waiting call settles and the lane goes on. With a body
                                  // of {"i":5} the page gets {"i":5} back.
                                  respond(bench::json_answer(body && *body ? **body : "{}"));
                                });
            });
      });
  // The lookups below throw on anything but an object, so a run without a usable report ends here
  // with status 1.
  if (!report.is_object()) return 1;
  // The page sends its own call counts, 20 * 100 = 2000 sequential and 8 * 400 = 3200 in flight
  // per variant, so its block sizes can change without touching this side.
  const double seq_calls = report["seqCalls"].get<double>();
  const double flight_calls = report["flightCalls"].get<double>();
  // Calls per second for one variant and mode. The key's ending picks the call count, and the
  // report holds the milliseconds summed over all blocks: 2000 calls in a "bareSeq" total of 500
  // ms give 2000 / 0.5 = 4000/s. The report is const, and looking up a missing key in a const json
  // object is undefined behaviour, so only keys the page fills in may be passed.
  const auto rate = [&](const std::string& key) {
    const double calls = key.ends_with("Seq") ? seq_calls : flight_calls;
    return calls / (report[key].get<double>() / 1000.0);
  };
  // These four rates are kept because they serve again below: the bare ones as divisors in every
  // line of the breakdown, the bridge ones in the last comparison.
  const double bare_seq = rate("bareSeq"), bridge_seq = rate("bridgeSeq");
  const double bare_64 = rate("bare64"), bridge_64 = rate("bridge64");
  std::printf("round trips per second (%.0f sequential calls and %.0f with 64 in flight per variant,\n"
              "in blocks that take turns with the other variants)\n",
              seq_calls, flight_calls);
  // A ratio below 1 means the bridge is slower than the bare scheme: 3000/s against 4000/s prints
  // 0.75.
  std::printf("  sequential:   bare echo scheme %8.0f/s   bridge invoke %8.0f/s   ratio %.2f\n",
              bare_seq, bridge_seq, bridge_seq / bare_seq);
  std::printf("  64 in flight: bare echo scheme %8.0f/s   bridge invoke %8.0f/s   ratio %.2f\n",
              bare_64, bridge_64, bridge_64 / bare_64);
  std::printf("  where the time goes (ratios to the bare echo scheme, sequential / in flight):\n");
  // Prints one variant in both modes. key is the bare variant name, to which the two suffixes are
  // added, so "hop" reads "hopSeq" and "hop64". Each rate is divided by the bare rate of its own
  // mode, since sequential and in-flight figures are not comparable with each other.
  const auto part = [&](const char* what, const char* key) {
    const double seq = rate(std::string(key) + "Seq");
    const double flight = rate(std::string(key) + "64");
    std::printf("    %-58s %8.0f/s (%.2f)  %8.0f/s (%.2f)\n", what, seq, seq / bare_seq, flight,
                flight / bare_64);
  };
  // raw skips the page's invoke code but still reaches the dispatcher, so its distance from the
  // bare scheme shows the native side and its distance from bridge invoke shows the scripts.
  part("a hand-made ipc request (no page scripts)", "raw");
  part("an event to an isolated world and back, nothing between", "hop");
  // Read this against the line above: hop pays only for the two events, so what hopFetch loses
  // beyond it is the fetch made between them.
  part("the same with an echo fetch from that world between", "hopFetch");
  part("the same with the bridge's request from that world", "hopIpc");
  part("the same with that request made with a request object", "hopIpcXhr");
  // This variant calls ipc directly with two callbacks it registers itself. Whichever fires
  // unregisters the other, so no unused callback is left behind after a call.
  part("invoke without its promise wrapper", "invokeOnly");
  // The floor: what the engine itself costs for the bridge's request from the bridge's world.
  std::printf(
      "  bridge invoke against the same request from the bridge's world: sequential %.2f, "
      "64 in flight %.2f\n",
      bridge_seq / rate("hopIpcSeq"), bridge_64 / rate("hopIpc64"));
  return 0;
}
