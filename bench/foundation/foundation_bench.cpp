// Per-operation costs of the foundation: one built-in asset request end to end through the
// handler (lookup, Brotli decompression, content type, headers), a lookup miss, building the
// whole build context, and the invoke key.
#include <benchmark/benchmark.h>

#include "base/invoke_key.hpp"
#include "config/build_context.hpp"
#include "config/generated.hpp"

namespace {

using namespace mirel;

void AssetRequestFallbackPage(benchmark::State& state) {
  const auto& table = config::generated::asset_table();
  const assets::AssetPolicy policy;
  platform::SchemeRequest request{.method = "GET",
                                  .url = "bridge://localhost/some/page?x=1#y",
                                  .window_origin = "https://notes.example.com"};
  for (auto _ : state) {
    auto response = assets::answer_asset_request(table, policy, request);
    benchmark::DoNotOptimize(response);
  }
}
BENCHMARK(AssetRequestFallbackPage);

void AssetLookupMiss(benchmark::State& state) {
  const auto& table = config::generated::asset_table();
  for (auto _ : state) benchmark::DoNotOptimize(table.find("/some/page.html"));
}
BENCHMARK(AssetLookupMiss);

void MakeBuildContext(benchmark::State& state) {
  for (auto _ : state) {
    auto context = config::make_build_context();
    if (!context) state.SkipWithError(context.error().message.c_str());
    benchmark::DoNotOptimize(context);
  }
}
BENCHMARK(MakeBuildContext)->Unit(benchmark::kMicrosecond);

// The two parts of the context that cost the most: the grant table with its catalogue, and the
// configuration read from its compiled-in document.
void GrantTableOnly(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(config::generated::grant_table());
}
BENCHMARK(GrantTableOnly)->Unit(benchmark::kMicrosecond);

void ConfigurationOnly(benchmark::State& state) {
  for (auto _ : state) {
    auto document = nlohmann::json::parse(config::generated::kConfigDocument);
    benchmark::DoNotOptimize(config::parse_config(document));
  }
}
BENCHMARK(ConfigurationOnly)->Unit(benchmark::kMicrosecond);

void MakeInvokeKey(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(make_invoke_key());
}
BENCHMARK(MakeInvokeKey);

}  // namespace

BENCHMARK_MAIN();
