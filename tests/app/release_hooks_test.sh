#!/usr/bin/env bash
# A Release build never reads a MIREL_TEST_* variable: its test hooks are off by default, and
# turning them on fails the configuration. Usage: release_hooks_test.sh SOURCE_DIR SCRATCH_DIR
set -euo pipefail
source_dir=$1
scratch=$2
rm -rf "$scratch"
mkdir -p "$scratch"
trap 'rm -rf "$scratch"' EXIT
# Any 152-character key that is not the development key; an https origin, as a release needs.
key="eW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgOThENkFBMjFDMjcwRkI1OApSV1JZKzNEQ0lhcldtTDVZeUpkdnZBZGErT0x1RHhURkRJVzB4L3NCWVJ0VENLVzhrKzA3SWFqSwo="
common=(-S "$source_dir" -DCMAKE_BUILD_TYPE=Release -DMIREL_UPDATE_PUBKEY="$key"
        -DMIREL_WEB_ORIGIN=https://notes.example.com)

if out=$(cmake "${common[@]}" -B "$scratch/on" -DMIREL_TEST_HOOKS=ON 2>&1); then
  echo "a Release build accepted MIREL_TEST_HOOKS=ON" >&2
  exit 1
fi
grep -q "MIREL_TEST_HOOKS cannot be on in a Release build" <<<"$out" || {
  echo "unexpected failure: $out" >&2
  exit 1
}

cmake "${common[@]}" -B "$scratch/off" >/dev/null
grep -qx "MIREL_TEST_HOOKS:BOOL=OFF" "$scratch/off/CMakeCache.txt" || {
  echo "a Release build left the test hooks on" >&2
  exit 1
}
echo "ok"
