#!/bin/sh
# Builds and runs the URL toolkit benchmarks and prints the figures:
#   bench/net/run.sh [build-dir]      (default: build/bench, optimised build)
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-"$root/build/bench"}
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMIREL_BUILD_TESTS=OFF >/dev/null
fi
cmake --build "$build" --target bench_net -j2 >/dev/null
exec "$build/bin/bench_net" --benchmark_counters_tabular=true --benchmark_min_time=0.5
