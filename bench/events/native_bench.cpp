// The native side of a channel message and of an event delivery: building the record or the
// delivery script and handing it to the web view (here a no-op), without the engine.
#include <benchmark/benchmark.h>

#include "bridge/channel.hpp"
#include "bridge/hub.hpp"
#include "events/events.hpp"

namespace {

using namespace mirel;

void SmallJsonRecord(benchmark::State& state) {
  bridge::Hub hub;
  hub.pages.add("main", "main", [](std::string script) { benchmark::DoNotOptimize(script); });
  hub.pages.document_started("main", "doc");
  bridge::Channel channel(1, {&hub.pages, &hub.channel_data, "main", "doc"});
  const std::string message = R"({"i":12345,"progress":0.5})";
  for (auto _ : state) benchmark::DoNotOptimize(channel.send_json(message));
}
BENCHMARK(SmallJsonRecord);

void LargeBytesStored(benchmark::State& state) {
  bridge::Hub hub;
  hub.pages.add("main", "main", [](std::string script) { benchmark::DoNotOptimize(script); });
  hub.pages.document_started("main", "doc");
  bridge::Channel channel(1, {&hub.pages, &hub.channel_data, "main", "doc"});
  const std::string mib(1 << 20, 'x');
  for (auto _ : state) {
    benchmark::DoNotOptimize(channel.send_bytes(mib));
    hub.channel_data.release("main");
  }
  state.SetBytesProcessed(state.iterations() * (1 << 20));
}
BENCHMARK(LargeBytesStored);

void Emit(benchmark::State& state) {
  bridge::Hub hub;
  hub.pages.add("main", "main", [](std::string script) { benchmark::DoNotOptimize(script); });
  events::Events events(hub.pages);
  for (int i = 0; i < state.range(0); ++i) {
    (void)events.listeners().add("main", "e", {events.listeners().next_id(), {}, "doc"});
  }
  const nlohmann::json payload = {{"n", 1}};
  for (auto _ : state) benchmark::DoNotOptimize(events.emit("e", payload));
}
BENCHMARK(Emit)->Arg(1)->Arg(100);

}  // namespace

BENCHMARK_MAIN();
