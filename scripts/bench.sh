#!/usr/bin/env bash
# Builds the development tree and prints every benchmark's figures: the foundation (asset
# request, build context), the URL toolkit, the bridge (native cost per call, engine round trips
# against a bare echo scheme), the updater's download and signature check against curl and
# minisign, the installation's unpacking against tar -xzf, an update delta against the full
# archive, the release tool's signing against minisign -S, and start-up time and memory against
# a bare GTK + WebKitGTK program of the benchmark's own and the engine's MiniBrowser, the
# rendering path's probe, the shell against its peers (GNOME Web's web-app mode, Chromium's
# app mode, MiniBrowser, the bare program) on a real news page, and a soak of a built-in page's
# calls against the memory of both processes.
# The machine is shared: compare figures measured side by side in one run, not across runs.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --bench
build=build/default
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" \
  --target bench_foundation bench_net bench_bridge_call bench_bridge_roundtrip bench_update bench_install bench_delta bench_release \
  bench_events_native bench_events_engine bench_startup_bare bench_gl_probe bench_window_query bench_menu mirel demo-server

echo "== foundation: asset request, build context"
"$build/bin/bench_foundation"
echo "== URL toolkit"
bash bench/net/run.sh "$PWD/$build"
echo "== bridge"
bash bench/bridge/run.sh "$build"
echo "== updater: download + verify of a signed 256 MiB archive over loopback HTTPS against curl,"
echo "   verification alone against minisign -V, the download's peak memory"
"$build/bin/bench_update" 256 5
echo "== updater: unpacking a 110 MB, 4,000-file bundle against tar -xzf of the same archive,"
echo "   and the whole installation (unpack beside the location, swap, remove the old bundle)"
"$build/bin/bench_install" 110 4000 5
echo "== updater: a delta (20 MB executable changed in places, 10 small files changed) against"
echo "   the full archive of the same 110 MB, 4,000-file bundle: size, download + installation"
"$build/bin/bench_delta" 110 4000 3
echo "== release tool: signing a 256 MiB archive, mirel-release sign against minisign -S (same key)"
"$build/bin/bench_release" 256 3
echo "== start-up and memory, shell against a bare GTK + WebKitGTK program and MiniBrowser"
source scripts/xvfb.sh
start_xvfb
python3 bench/startup/startup.py "$build" 6
echo "== rendering path: what the GL probe adds to start-up (a fresh process each, microseconds):"
echo "   the facts read before GTK starts, the renderer query (run only with a render node, on a"
echo "   thread of its own while GTK starts) and the driver's warm-up (without a render node, the same)"
for what in facts query warm; do
  for _ in 1 2 3 4 5; do "$build/bin/bench_gl_probe" "$what"; done | sort -n | sed -n 3p | sed "s/^/$what median: /"
done
echo "== peers: the shell against the bare program, MiniBrowser, GNOME Web's web-app mode and"
echo "   Chromium's app mode on the news page (first paint, memory, CPU, page speed)"
news=${MIREL_NEWS_PAGE:-../shared/testdata/pages/news-next}  # the news site's static export
if [ -f "$news/index.html" ]; then
  python3 bench/peers/peers.py "$build" "$news" 5
else
  echo "   (skipped: no news page at $news; set MIREL_NEWS_PAGE)"
fi
echo "== window query: plugin:window|inner_size round trip against the bridge echo, same page and run"
"$build/bin/bench_window_query" 2>/dev/null
echo "== menus: a 200-item menu made through the menu commands and shown as the menu bar, against"
echo "   the same menu bar built directly with GTK calls"
"$build/bin/bench_menu" 200
echo "== soak: calls, events, channels, menus and images from a built-in page; memory growth of"
echo "   the UI and web processes per 10,000 calls after warm-up (MIREL_SOAK=long: ~20 minutes)"
python3 bench/soak/soak.py "$build" ${MIREL_SOAK:+--$MIREL_SOAK}
