#!/usr/bin/env python3
"""Soak: a built-in page of the real shell mixes calls, events (listen, emit, unlisten and
unregisterListener), channels (menus made with a handler channel, whose end record arrives when
they are closed), menus with items and images, closing everything it makes, for a number of
calls; the driver samples the resident memory (RSS and PSS, from /proc) of the UI process and of
the web process at every 1,000 calls after a warm-up and prints their growth per 10,000 calls
(the slope of a least-squares line through the samples, in kB and in % of the memory after the
warm-up). Private memory (USS) is shown beside RSS: on a shared machine the proportional share
of libraries moves with other programs. At the end the page makes one menu of 90,000 items
(180,000 items and places), which the menus' budget of 200,000 admits only if the closed menus
gave theirs back.

    soak.py BUILD_DIR [--long]      # short: 20,000 calls of warm-up + 60,000 measured;
                                    # --long: 20,000 + 1,200,000 (about 20 minutes)
Needs DISPLAY (scripts/xvfb.sh) and a tree built with MIREL_TEST_HOOKS (the default preset)."""
import http.server
import json
import os
import signal
import subprocess
import sys
import tempfile
import threading
import time

PAGE = r"""
if (location.protocol === 'bridge:') {
  window.stop();
  const I = window.__BRIDGE_INTERNALS__;
  const mark = (o) => fetch('MARK_URL?v=' + encodeURIComponent(JSON.stringify(o)), { mode: 'no-cors' });
  const TOTAL = TOTAL_CALLS;
  const rgba = Array.from({ length: 16 * 16 * 4 }, (_, i) => i & 255);
  setTimeout(async () => {
    let calls = 0;
    let heard = 0;
    let ends = 0;
    // A channel's handler is let go of at its end record, as a page that is done with it would.
    const channel = () => {
      const id = I.transformCallback((r) => {
        if (r && r.end) {
          ends++;
          I.unregisterCallback(id);
        }
      });
      return '__CHANNEL__:' + id;
    };
    try {
      while (calls < TOTAL) {
        // One round: 8 calls.
        await I.invoke('plugin:app|version');
        const id = await I.invoke('plugin:event|listen', { event: 'soak', target: { kind: 'Any' },
          handler: I.transformCallback(() => heard++) });
        await I.invoke('plugin:event|emit', { event: 'soak', payload: { calls } });
        await I.invoke('plugin:event|unlisten', { event: 'soak', eventId: id });
        window.__BRIDGE_EVENT_PLUGIN_INTERNALS__.unregisterListener('soak', id);
        const menu = await I.invoke('plugin:menu|new', { kind: 'Menu', handler: channel(),
          options: { items: [{ text: 'a' }, { text: 'b' }, { kind: 'Submenu', text: 'c', items: [{ text: 'd' }] }] } });
        await I.invoke('plugin:resources|close', { rid: menu[0] });
        const image = await I.invoke('plugin:image|new', { rgba, width: 16, height: 16 });
        await I.invoke('plugin:resources|close', { rid: image });
        calls += 8;
        if (calls % 1000 < 8) await mark({ calls, heard, ends });
      }
      const items = Array.from({ length: 90000 }, (_, i) => ({ text: 'x' + i }));
      const big = await I.invoke('plugin:menu|new', { kind: 'Menu', options: { items } })
        .then((m) => 'ok', (e) => String(e));
      await mark({ done: true, calls, heard, ends, big });
    } catch (e) {
      await mark({ done: true, crashed: String(e) });
    }
  }, 0);
}
"""


def memory(pid):
    """(RSS kB, private kB) of a process, or None once it is gone."""
    try:
        rss = private = 0
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Rss:"):
                    rss = int(line.split()[1])
                elif line.startswith(("Private_Clean:", "Private_Dirty:")):
                    private += int(line.split()[1])
        return rss, private
    except OSError:
        return None


def web_process(group):
    for name in os.listdir("/proc"):
        if not name.isdigit() or int(name) == group:
            continue
        try:
            with open(f"/proc/{name}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            with open(f"/proc/{name}/comm") as f:
                comm = f.read().strip()
        except OSError:
            continue
        if int(fields[2]) == group and comm.startswith("WebKitWebProces"):
            return int(name)
    return None


def slope(points):
    """Least-squares slope of (x, y) points."""
    n = len(points)
    mx = sum(x for x, _ in points) / n
    my = sum(y for _, y in points) / n
    sxx = sum((x - mx) ** 2 for x, _ in points)
    return sum((x - mx) * (y - my) for x, y in points) / sxx if sxx else 0.0


def main():
    build = sys.argv[1]
    long_run = "--long" in sys.argv[2:]
    warmup = 20_000
    measured = 1_200_000 if long_run else 60_000
    samples = []  # (calls, ui rss, ui private, web rss, web private)
    state = {"done": None, "shell": None, "web": None}
    lock = threading.Lock()

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            from urllib.parse import urlparse, parse_qs
            report = json.loads(parse_qs(urlparse(self.path).query)["v"][0])
            with lock:
                if report.get("done"):
                    state["done"] = report
                elif state["web"]:
                    ui = memory(state["shell"])
                    web = memory(state["web"])
                    if ui and web:
                        samples.append((report["calls"], ui[0], ui[1], web[0], web[1]))
            self.send_response(200)
            self.end_headers()

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    page = PAGE.replace("MARK_URL", f"http://127.0.0.1:{server.server_port}/mark").replace(
        "TOTAL_CALLS", str(warmup + measured))
    with tempfile.TemporaryDirectory() as home:
        env = dict(os.environ, MIREL_TEST_WINDOW_URL="bridge://localhost/",
                   MIREL_TEST_PAGE_SCRIPT=page, XDG_DATA_HOME=f"{home}/data",
                   XDG_CACHE_HOME=f"{home}/cache",
                   DBUS_SESSION_BUS_ADDRESS=f"unix:path={home}/no-bus")
        shell = subprocess.Popen([f"{build}/bin/mirel"], env=env, start_new_session=True,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        state["shell"] = shell.pid
        started = time.time()
        try:
            while state["web"] is None and time.time() - started < 60:
                state["web"] = web_process(shell.pid)
                time.sleep(0.05)
            limit = 3600 if long_run else 600
            while state["done"] is None and shell.poll() is None and time.time() - started < limit:
                time.sleep(0.2)
        finally:
            os.killpg(shell.pid, signal.SIGKILL)
            shell.wait()
    elapsed = time.time() - started
    done = state["done"]
    if not done or "crashed" in done:
        print(f"soak: the page did not finish: {done}")
        return 1
    after = [s for s in samples if s[0] >= warmup]
    if len(after) < 3:
        print("soak: too few samples")
        return 1
    print(f"soak: {done['calls']} calls in {elapsed:.0f} s ({done['calls'] / elapsed:.0f} calls/s), "
          f"{warmup} of them warm-up; {done['heard']} events heard, {done['ends']} channel ends; "
          f"a 90,000-item menu after it: {done['big']}")
    base = after[0]
    for column, name in ((1, "UI process RSS"), (2, "UI process USS"), (3, "web process RSS"),
                         (4, "web process USS")):
        per = slope([(s[0], s[column]) for s in after]) * 10_000
        print(f"  {name:16} {base[column] / 1024:8.1f} MiB after warm-up, {after[-1][column] / 1024:8.1f} "
              f"MiB at the end; growth per 10,000 calls: {per:+8.1f} kB ({100 * per / base[column]:+.2f} %)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
