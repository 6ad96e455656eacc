#!/usr/bin/env bash
# Builds the shell and the demo server, serves the demo notes app on loopback and opens the shell
# on it. With a display the window simply opens (close it or use Quit to end). Without one the
# shell runs inside a private Xvfb, a screenshot of the window is saved once the page has loaded,
# its path is printed and everything stops by itself.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
# MIREL_BUILD_DIR: another build folder than the default preset's (configured like it).
build=${MIREL_BUILD_DIR:-build/default}
if [[ -z "${MIREL_BUILD_DIR:-}" ]]; then
  cmake --preset default >/dev/null
else
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" --target mirel demo-server -j "$(nproc)" >&2

origin=$(sed -n 's/^MIREL_WEB_ORIGIN:STRING=//p' "$build/CMakeCache.txt")
port=$(sed -n 's/^MIREL_DEMO_PORT:STRING=//p' "$build/CMakeCache.txt")
if [[ "$origin" != "http://127.0.0.1:$port" ]]; then
  echo "note: this build loads $origin, not the demo server" >&2
fi

server_log=$(mktemp /tmp/mirel-demo-server.XXXXXX)
"$build/bin/demo-server" --port "$port" --root demo >"$server_log" 2>&1 &
server_pid=$!
cleanup() {
  kill "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
  rm -f "$server_log"
  if [[ -n "${MIREL_XVFB_PID:-}" ]]; then kill "$MIREL_XVFB_PID" 2>/dev/null || true; fi
}
trap cleanup EXIT
for _ in $(seq 100); do
  grep -q '^listening' "$server_log" && break
  kill -0 "$server_pid" 2>/dev/null || { cat "$server_log" >&2; exit 1; }
  sleep 0.1
done
grep -q '^listening' "$server_log" || { echo "the demo server did not start" >&2; exit 1; }
echo "demo notes app on http://127.0.0.1:$port" >&2

if [[ -n "${DISPLAY:-}" ]] && xdpyinfo >/dev/null 2>&1; then
  "$build/bin/mirel"
  exit $?
fi

source scripts/xvfb.sh
start_xvfb
trap cleanup EXIT  # start_xvfb installs its own trap; ours stops the server and Xvfb
shot="$(cd "$build" && pwd)/mirel-screenshot.png"
rm -f "$shot"
MIREL_SCREENSHOT="$shot" timeout 120 "$build/bin/mirel"
if [[ ! -s "$shot" ]]; then
  echo "no screenshot was written" >&2
  exit 1
fi
echo "$shot"
