// Native cost of one small bridge call in the headless build: reading the custom-scheme request,
// the invoke-key check, authorisation against the build's grant table, dispatch to a plug-in and
// the answer. Run with an iteration count as the only argument ("call_cost N"), it makes N calls
// and exits, for instruction counts under callgrind (see run.sh).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>

#include "bridge/transport.hpp"
#include "config/build_context.hpp"

namespace {

using namespace mirel;

constexpr const char* kKey = "bench-key-0123456789";

class EchoPlugin final : public bridge::Plugin {
 public:
  std::string_view name() const override { return "app"; }
  Result<void> initialize(const nlohmann::json*) override { return {}; }
  bool handle(bridge::Invocation& call) override {
    call.answer(bridge::CallAnswer::ok_json("\"0.1.0\""));
    return true;
  }
};

struct Fixture {
  Fixture()
      : authoriser(*permissions::Authoriser::create(config::make_build_context()->grants,
                                                    {"bridge://localhost", {}, {"bridge", "ipc"}})),
        dispatcher(kKey, *authoriser, {&plugin}) {
    link.site = {"main", "main"};
    link.alive = [] { return true; };
  }
  platform::SchemeRequest request() const {
    return {.method = "POST",
            .url = "ipc://localhost/plugin%3Aapp%7Cversion",
            .headers = {{"Origin", "bridge://localhost"},
                        {"Content-Type", "application/json"},
                        {"Bridge-Callback", "3021402712"},
                        {"Bridge-Error", "1178432081"},
                        {"Bridge-Invoke-Key", kKey},
                        {"Accept", "*/*"},
                        {"User-Agent", "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15"}},
            .body = "{}",
            .webview_label = "main",
            .window_origin = window_origin};
  }
  // One call; returns the answer's size so the work cannot be optimised away.
  std::size_t call() {
    std::size_t size = 0;
    bridge::serve_scheme_request(dispatcher, link, request(),
                                 [&size](platform::SchemeResponse r) { size = r.body.size(); });
    return size;
  }

  // The web view's window origin, made once with the web view as the engine glue has it.
  SharedText window_origin{"bridge://localhost"};
  EchoPlugin plugin;
  std::unique_ptr<permissions::Authoriser> authoriser;
  bridge::Dispatcher dispatcher;
  bridge::WebViewLink link;
};

void BM_SmallCall(benchmark::State& state) {
  Fixture fixture;
  for (auto _ : state) benchmark::DoNotOptimize(fixture.call());
}
BENCHMARK(BM_SmallCall);

// Calls with fresh callback ids, as a page makes them, without and with the web view's log of the
// calls the scheme carried (which the shell keeps so that a call sent again after its fetch was
// cancelled runs once).
void BM_FreshIdsCall(benchmark::State& state) {
  Fixture fixture;
  if (state.range(0) != 0) fixture.link.scheme_calls = std::make_shared<bridge::SchemeCallLog>();
  std::uint32_t id = 1;
  for (auto _ : state) {
    auto r = fixture.request();
    r.headers = r.headers.with("Bridge-Callback", std::to_string(++id));
    std::size_t size = 0;
    bridge::serve_scheme_request(fixture.dispatcher, fixture.link, std::move(r),
                                 [&size](platform::SchemeResponse a) { size = a.body.size(); });
    benchmark::DoNotOptimize(size);
  }
}
BENCHMARK(BM_FreshIdsCall)->ArgName("logged")->Arg(0)->Arg(1);

void BM_RefusedRemoteCall(benchmark::State& state) {
  Fixture fixture;
  for (auto _ : state) {
    auto r = fixture.request();
    r.headers = r.headers.with("Origin", "https://notes.example");
    std::size_t size = 0;
    bridge::serve_scheme_request(fixture.dispatcher, fixture.link, std::move(r),
                                 [&size](platform::SchemeResponse a) { size = a.body.size(); });
    benchmark::DoNotOptimize(size);
  }
}
BENCHMARK(BM_RefusedRemoteCall);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strspn(argv[1], "0123456789") == std::strlen(argv[1])) {
    Fixture fixture;
    std::size_t total = 0;
    for (long i = std::atol(argv[1]); i > 0; --i) total += fixture.call();
    return total == 0 ? 1 : 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
