#!/usr/bin/env bash
# What a Release tree ships is hardened as the distribution's own packages are: each program is a
# position-independent executable with full RELRO (bind-now), stack protection and fortified
# libc calls, read from the ELF files with readelf; and the Debian package made from the tree
# draws no lintian finding, --pedantic included.
# Usage: release_hardening_test.sh BUILD_DIR [--lintian FILE_NAME]
set -euo pipefail
build=$1 lintian=${2:-} file=${3:-mirel}
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

for program in mirel mirel-swap-helper mirel-release; do
  elf="$build/bin/$program"
  [ -f "$elf" ] || { fail "$program is not built"; continue; }
  header=$(readelf -h "$elf")
  dynamic=$(readelf -d "$elf")
  segments=$(readelf -lW "$elf")
  symbols=$(readelf --dyn-syms -W "$elf")
  if ! grep -q 'Type: *DYN' <<<"$header" || ! grep -q 'FLAGS_1.*PIE' <<<"$dynamic"; then
    fail "$program is not a position-independent executable"
  fi
  grep -q GNU_RELRO <<<"$segments" || fail "$program has no RELRO segment"
  grep -Eq '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW' <<<"$dynamic" || fail "$program is not bind-now"
  grep -q ' __stack_chk_fail' <<<"$symbols" || fail "$program has no stack protector"
  # Fortified: libc's checking variants (__memcpy_chk, __fprintf_chk, ...) are what it calls.
  grep -Eq ' __[a-z0-9_]+_chk(@|$)' <<<"$symbols" || fail "$program calls no fortified function"
done

if [ "$lintian" = --lintian ]; then
  work=$(mktemp -d /tmp/mirel-lintian.XXXXXX)
  trap 'rm -rf "$work"' EXIT
  cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log" >&2; exit 1; }
  debs=("$work"/out/*.deb)
  [ -f "${debs[0]}" ] || { fail "cpack made no package"; exit 1; }
  # Every tag lintian knows, pedantic, informational and experimental ones too (its exit status
  # alone would let the lower levels pass); only the accepted ones, each with its reason in the
  # list, may remain.
  findings=$(lintian --pedantic --display-info --display-experimental --tag-display-limit 0 \
    "${debs[@]}" 2>/dev/null || true)
  # The list names the product's files as {file}: the tree's MIREL_FILE_NAME.
  accepted=$(grep -v '^#' "$(dirname "$0")/lintian-accepted.txt" | grep . | sed "s/{file}/$file/g" || true)
  while IFS= read -r line; do
    finding=$(sed -E 's/^[EWIPXON]: [^ ]+: //' <<<"$line")
    grep -qxF -- "$finding" <<<"$accepted" || fail "lintian: $line"
  done < <(grep -E '^[EWIPXON]: ' <<<"$findings" || true)
fi

if [ "$failures" -ne 0 ]; then exit 1; fi
echo "release hardening: ok"
