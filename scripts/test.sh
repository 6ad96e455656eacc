#!/usr/bin/env bash
# Builds and runs every test: the development build (unit, integration and engine tests, the last
# under a private Xvfb) and the sanitizer build (unit and integration tests).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc)

cmake --preset default
cmake --build --preset default -j "$jobs"
source scripts/xvfb.sh
start_xvfb
# Engine tests start real web processes on a shared, noisy machine: a test that fails is run
# once more before the run counts as failed (a real fault fails both times).
ctest --preset default -j "$jobs" --repeat until-pass:2

cmake --preset asan
cmake --build --preset asan -j "$jobs"
ctest --preset asan -j "$jobs" -LE e2e

# Every fuzz harness once over its corpus: the inputs that once found a fault stay fixed.
bash scripts/fuzz.sh --replay
