#!/usr/bin/env bash
# Builds and runs every test: the development build (unit, integration and engine tests, the last
# under a private Xvfb), the sanitizer build (unit and integration tests) and the Release build
# (unit tests and the checks of what it ships).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc)

cmake --preset default
cmake --build --preset default -j "$jobs"
source scripts/xvfb.sh
start_xvfb
# Engine tests start real web processes on a shared, noisy machine: an engine test that fails is
# run once more before the run counts as failed (a real fault fails both times). Every test that
# passed only on its second run is named at the end, so that flakiness stays in sight.
status=0
ctest --preset default -j "$jobs" || status=$?
flaky=()
if [[ $status -ne 0 ]]; then
  failed_log=build/default/Testing/Temporary/LastTestsFailed.log
  first_failures=$(cut -d: -f2- "$failed_log" 2>/dev/null | sort -u || true)
  rerun=$(mktemp /tmp/mirel-rerun.XXXXXX)
  status=0
  # Its own status is not the verdict: each first failure is looked up in its output below.
  ctest --preset default --rerun-failed -L e2e -j "$jobs" | tee "$rerun" || true
  # A failure that was not an engine test is not run again: it stands.
  while IFS= read -r name; do
    [[ -z "$name" ]] && continue
    if grep -Eq "Test +#[0-9]+: $(printf '%s' "$name" | sed 's/[][\.*^$/+?(){}|]/\\&/g') \.+ +Passed" "$rerun"; then
      flaky+=("$name")
    else
      status=1
    fi
  done <<<"$first_failures"
  rm -f "$rerun"
fi

cmake --preset asan
cmake --build --preset asan -j "$jobs"
asan_status=0
ctest --preset asan -j "$jobs" -LE e2e || asan_status=$?

# The Release build a maker ships (-O3, hardened): it must compile, and its unit tests and the
# checks of what it ships (label release: hardening, lintian) must pass. A Release build refuses
# the development update key and an http origin, so it is configured with a throw-away public key
# (tests/keys/release-ci.pub; its secret half was never kept) and an https origin. It is built as
# another maker's product (name, file name, identifier) would be: the ProductName test (label
# release) finds that name in every place it goes, and none of the default one's.
cmake --preset release -DMIREL_WEB_ORIGIN=https://notes.example.com \
  -DMIREL_UPDATE_PUBKEY="$(base64 -w0 tests/keys/release-ci.pub)" \
  -DMIREL_PRODUCT_NAME="Acme Notes" -DMIREL_IDENTIFIER=com.example.acme
cmake --build --preset release -j "$jobs"
release_status=0
ctest --preset release -j "$jobs" -L 'unit|release' || release_status=$?

if [[ ${#flaky[@]} -gt 0 ]]; then
  echo "== passed only on the second run:"
  printf '   %s\n' "${flaky[@]}"
fi

# Every fuzz harness once over its corpus: the inputs that once found a fault stay fixed.
fuzz_status=0
bash scripts/fuzz.sh --replay || fuzz_status=$?

[[ $status -eq 0 && $asan_status -eq 0 && $release_status -eq 0 && $fuzz_status -eq 0 ]]
