#!/usr/bin/env bash
# Prints the bridge's figures: native cost of one small call (nanoseconds with Google Benchmark,
# instructions per call with callgrind) and round trips through the engine against a bare echo
# scheme. Usage: bench/bridge/run.sh [build directory] (default build/bench, configured here).
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/bench}
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMIREL_BUILD_TESTS=OFF >/dev/null
fi
cmake --build "$build" --target bench_bridge_call bench_bridge_roundtrip bench_events_native \
  bench_events_engine -j2 >/dev/null

"$build/bin/bench_bridge_call" --benchmark_min_time=1

if command -v valgrind >/dev/null; then
  count() {
    valgrind --tool=callgrind --callgrind-out-file=/dev/null "$build/bin/bench_bridge_call" "$1" 2>&1 |
      sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
  }
  small=$(count 1000)
  large=$(count 11000)
  echo "instructions per small call (callgrind, 11000 minus 1000 calls): $(((large - small) / 10000))"
fi

source scripts/xvfb.sh
start_xvfb
"$build/bin/bench_bridge_roundtrip" 2>/dev/null
echo "-- channels and events: native side (script building), then through the engine"
"$build/bin/bench_events_native" --benchmark_min_time=0.5
"$build/bin/bench_events_engine" 2>/dev/null
