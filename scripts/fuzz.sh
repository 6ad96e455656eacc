#!/usr/bin/env bash
# The libFuzzer harnesses in fuzz/ (clang 14, ASan + UBSan, the fuzz preset).
#
#   scripts/fuzz.sh [seconds] [harness...]   fuzz each harness for that long (default 60 s)
#   scripts/fuzz.sh --replay [harness...]    run each harness once over its corpus (CI)
#
# A long run works on a scratch corpus in build/fuzz/work/<harness>/ that starts from
# fuzz/corpus/<harness>/ and grows there, so the repository's corpus stays small. Crashes are
# written beside it and listed at the end; a reproducer goes into fuzz/corpus/<harness>/ with the
# fix it calls for.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=fuzz
seconds=60
if [ "${1:-}" = "--replay" ]; then
  mode=replay
  shift
elif [[ "${1:-}" =~ ^[0-9]+$ ]]; then
  seconds=$1
  shift
fi

harnesses=("$@")
if [ ${#harnesses[@]} -eq 0 ]; then
  harnesses=(request_reader message_reader dispatcher url url_pattern media_type z85 update_manifest
    update_minisign update_archive update_delta release_secret_key release_manifest path_commands
    menu_commands)
fi

bash scripts/install-deps.sh
nice cmake --preset fuzz >/dev/null
targets=()
for h in "${harnesses[@]}"; do targets+=(--target "fuzz_$h"); done
if ! nice cmake --build build/fuzz -j 2 "${targets[@]}" >build/fuzz/build.log 2>&1; then
  tail -n 40 build/fuzz/build.log >&2
  exit 1
fi

bin=build/fuzz/bin
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

if [ "$mode" = replay ]; then
  failed=0
  for h in "${harnesses[@]}"; do
    files=(fuzz/corpus/"$h"/*)
    if ! "$bin/fuzz_$h" -rss_limit_mb=2048 -timeout=30 "${files[@]}" >"build/fuzz/replay-$h.log" 2>&1; then
      echo "fuzz replay: $h FAILED (log: build/fuzz/replay-$h.log)" >&2
      tail -n 30 "build/fuzz/replay-$h.log" >&2
      failed=1
    else
      echo "fuzz replay: $h, ${#files[@]} inputs, all pass"
    fi
  done
  exit $failed
fi

summary=()
for h in "${harnesses[@]}"; do
  work=build/fuzz/work/$h
  mkdir -p "$work/corpus" "$work/crashes"
  log=$work/fuzz-$(date +%Y%m%d-%H%M%S).log
  echo "fuzzing $h for ${seconds}s (log: $log)"
  status=0
  nice -n 19 "$bin/fuzz_$h" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$work/crashes/" "$work/corpus" "fuzz/corpus/$h" \
    >"$log" 2>&1 || status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  crashes=$(find "$work/crashes" -type f | wc -l)
  summary+=("$h: ${runs:-?} executions in ${seconds}s, exit $status, $crashes reproducer(s) in $work/crashes")
done
printf '%s\n' "${summary[@]}"
