#!/usr/bin/env bash
# Builds the development tree and prints every benchmark's figures: the foundation (asset
# request, build context), the URL toolkit, the bridge (native cost per call, engine round trips
# against a bare echo scheme) and start-up time and memory against the engine's bare MiniBrowser.
# The machine is shared: compare figures measured side by side in one run, not across runs.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
build=build/default
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" \
  --target bench_foundation bench_net bench_bridge_call bench_bridge_roundtrip bench_events_native \
  bench_events_engine mirel demo-server

echo "== foundation: asset request, build context"
"$build/bin/bench_foundation"
echo "== URL toolkit"
bash bench/net/run.sh "$PWD/$build"
echo "== bridge"
bash bench/bridge/run.sh "$build"
echo "== start-up and memory, shell against MiniBrowser"
source scripts/xvfb.sh
start_xvfb
python3 bench/startup/startup.py "$build" 6
