#!/usr/bin/env python3
"""Peer benchmark: the shell against what a user would run instead to keep a hosted app in its
own window (GNOME Web's web-app mode, Chromium's app mode, the engine's MiniBrowser) and the
benchmark's bare GTK + WebKitGTK program, all loading the same real page (the news site of the
shared test data) from a loopback server, over alternating runs, each with a fresh profile and a
private session bus (dbus-run-session).

Per run and program:
  first request   exec -> the page's request reaching the server
  first paint     exec -> a beacon the page sends after `load` and two animation frames
  peak PSS        of the whole process tree until settled
  settled         once the tree's CPU stays below 2 % of a core for 1 s, 5 s after the first
                  paint at the earliest (the engine's overlay scroll bars fade out a few seconds
                  after the load: an animation, not rest) and 20 s at the latest
  settled PSS     the median over the 3 s at rest that follow (see idle CPU)
  CPU to settle   processor time of the tree from exec until settled
  CPU 2-5 s       the tree's processor time from 2 to 5 s after the first paint, in % of one
                  core (what the machine does just after the page appeared)
  idle CPU        the tree's processor time over 3 s at rest afterwards, in % of one core
  page speed      then the page scrolls itself through 120 animation frames, each frame also
                  rewriting the text of 40 headlines and reading the layout back: ms per frame

Usage: bench/peers/peers.py BUILD_DIR PAGE_DIR [RUNS]   (needs an X display: DISPLAY)
MIREL_PEERS=shell,chromium limits the programs to those named.
"""
import http.server
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser"
SETTLE_CPU = 0.02       # fraction of a core
SETTLE_WINDOW = 1.0     # seconds
SETTLE_AFTER = 5.0      # seconds after the first paint at the earliest
SETTLE_LIMIT = 20.0     # seconds after the first paint
IDLE_SECONDS = 3.0
TICK = os.sysconf("SC_CLK_TCK")

# Appended to the page as served (the page's files stay as they are): the beacon after load and
# two frames, then, once the harness says go, the page-speed workload.
PROBE = b"""<script>
addEventListener('load', () => requestAnimationFrame(() => requestAnimationFrame(() => {
  fetch('/__mark/painted', {cache: 'no-store'});
  fetch('/__go', {cache: 'no-store'}).then(() => {
    const frames = 120;
    let n = 0, t0 = 0;
    const step = (t) => {
      if (n === 0) t0 = performance.now();
      const heads = document.querySelectorAll('h2, h3, a');
      for (let i = 0; i < 40 && i < heads.length; i++) {
        const h = heads[(n * 40 + i) % heads.length];
        h.textContent = h.textContent.split('').reverse().join('');
      }
      window.scrollTo(0, ((n * 97) % Math.max(1, document.body.scrollHeight - innerHeight)));
      void document.body.offsetHeight;
      if (++n < frames) { requestAnimationFrame(step); return; }
      const ms = (performance.now() - t0) / (frames - 1);
      fetch('/__mark/speed?ms=' + ms.toFixed(3), {cache: 'no-store'});
    };
    requestAnimationFrame(step);
  });
})));
</script>"""


class Marks:
    """What the page's server saw, in monotonic seconds."""

    def __init__(self):
        self.lock = threading.Condition()
        self.reset()

    def reset(self):
        with self.lock:
            self.page_at = None
            self.painted_at = None
            self.speed_ms = None
            self.go = False

    def set(self, **values):
        with self.lock:
            for k, v in values.items():
                if getattr(self, k) is None:
                    setattr(self, k, v)
            self.lock.notify_all()

    def wait(self, name, deadline):
        with self.lock:
            while getattr(self, name) is None:
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                self.lock.wait(left)
            return getattr(self, name)

    def release(self):
        with self.lock:
            self.go = True
            self.lock.notify_all()

    def wait_go(self, limit):
        with self.lock:
            self.lock.wait_for(lambda: self.go, timeout=limit)


def make_server(root, marks):
    class Handler(http.server.SimpleHTTPRequestHandler):
        def __init__(self, *a, **kw):
            super().__init__(*a, directory=root, **kw)

        def log_message(self, *a):
            pass

        def do_GET(self):
            now = time.monotonic()
            path = urllib.parse.urlsplit(self.path)
            if path.path == "/__mark/painted":
                marks.set(painted_at=now)
                return self.answer(b"ok", "text/plain")
            if path.path == "/__mark/speed":
                ms = urllib.parse.parse_qs(path.query).get("ms", ["nan"])[0]
                marks.set(speed_ms=float(ms))
                return self.answer(b"ok", "text/plain")
            if path.path == "/__go":
                marks.wait_go(120)
                return self.answer(b"go", "text/plain")
            if path.path in ("/", "/index.html"):
                marks.set(page_at=now)
                with open(os.path.join(root, "index.html"), "rb") as f:
                    body = f.read().replace(b"</body>", PROBE + b"</body>")
                return self.answer(body, "text/html; charset=utf-8")
            return super().do_GET()

        def answer(self, body, kind):
            self.send_response(200)
            self.send_header("Content-Type", kind)
            self.send_header("Content-Length", str(len(body)))
            self.send_header("Cache-Control", "no-store")
            self.end_headers()
            self.wfile.write(body)

    class Server(http.server.ThreadingHTTPServer):
        daemon_threads = True

        def handle_error(self, request, client_address):
            pass  # a program ended mid-transfer (each run ends with its whole tree killed)

    return Server(("127.0.0.1", 0), Handler)


def proc_table():
    """pid -> (ppid, session, utime+stime ticks) of every live process."""
    table = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            if fields[0] == "Z":
                continue
            table[int(entry)] = (int(fields[1]), int(fields[3]), int(fields[11]) + int(fields[12]))
        except (OSError, IndexError, ValueError):
            continue
    return table


def tree(root, table):
    """The root, its descendants and every process of its session."""
    members = {root} if root in table else set()
    members |= {pid for pid, (_, sid, _) in table.items() if sid == root}
    grew = True
    while grew:
        grew = False
        for pid, (ppid, _, _) in table.items():
            if ppid in members and pid not in members:
                members.add(pid)
                grew = True
    return members


def pss_kib(pids):
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1])
                        break
        except OSError:
            continue
    return total


class Sampler:
    """The tree's PSS and processor time every 50 ms. Processor time of processes that have
    ended is kept (their last figure) so that the sum never falls."""

    def __init__(self, root):
        self.root = root
        self.cpu_of = {}
        self.peak = 0
        self.samples = []  # (monotonic, cpu seconds, pss KiB)
        self.stop = threading.Event()
        self.lock = threading.Lock()
        self.thread = threading.Thread(target=self.run)
        self.thread.start()

    def run(self):
        while not self.stop.is_set():
            table = proc_table()
            members = tree(self.root, table)
            for pid in members:
                self.cpu_of[pid] = table[pid][2]
            pss = pss_kib(members)
            with self.lock:
                self.peak = max(self.peak, pss)
                self.samples.append((time.monotonic(), sum(self.cpu_of.values()) / TICK, pss))
            self.stop.wait(0.05)

    def last(self):
        with self.lock:
            return self.samples[-1] if self.samples else None

    def cpu_since(self, seconds):
        with self.lock:
            if not self.samples:
                return None
            now, cpu, _ = self.samples[-1]
            for at, c, _ in reversed(self.samples):
                if now - at >= seconds:
                    return (cpu - c) / (now - at)
            return None

    def pss_median(self, start, end):
        with self.lock:
            return statistics.median(p for at, _, p in self.samples if start <= at <= end)

    def cpu_between(self, start, end):
        """Fraction of a core used between two monotonic times (the nearest samples)."""
        with self.lock:
            inside = [(at, c) for at, c, _ in self.samples if start <= at <= end]
        if len(inside) < 2 or inside[-1][0] <= inside[0][0]:
            return float("nan")
        return (inside[-1][1] - inside[0][1]) / (inside[-1][0] - inside[0][0])

    def finish(self):
        self.stop.set()
        self.thread.join()


def kill_tree(root):
    for _ in range(3):
        members = tree(root, proc_table())
        if not members:
            return
        for pid in members:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        time.sleep(0.2)


def measure(argv, env, marks, limit=60.0):
    marks.reset()
    start = time.monotonic()
    proc = subprocess.Popen(["dbus-run-session", "--"] + argv, env=env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, start_new_session=True)
    sampler = Sampler(proc.pid)
    try:
        painted = marks.wait("painted_at", start + limit)
        if painted is None:
            raise RuntimeError(f"{argv[0]}: no first paint within {limit:.0f} s")
        while True:
            time.sleep(0.1)
            since = time.monotonic() - painted
            rate = sampler.cpu_since(SETTLE_WINDOW)
            quiet = rate is not None and rate < SETTLE_CPU
            if (quiet and since >= SETTLE_AFTER) or since > SETTLE_LIMIT:
                break
        settled_at, settled_cpu, _ = sampler.last()
        time.sleep(IDLE_SECONDS)
        idle_at, idle_cpu, _ = sampler.last()
        # PSS shares each page among every process that maps it, on the whole machine: the
        # median over the time at rest rides out other programs starting and ending meanwhile.
        settled_pss = sampler.pss_median(settled_at, idle_at)
        marks.release()
        speed = marks.wait("speed_ms", time.monotonic() + 30)
        return {
            "request": marks.page_at - start,
            "paint": painted - start,
            "peak": sampler.peak / 1024.0,
            "settled": settled_pss / 1024.0,
            "cpu": settled_cpu,
            "settle_s": settled_at - start,
            "idle": 100.0 * (idle_cpu - settled_cpu) / (idle_at - settled_at),
            "after": 100.0 * sampler.cpu_between(painted + 2.0, painted + 5.0),
            "speed": speed if speed is not None else float("nan"),
        }
    finally:
        sampler.finish()
        kill_tree(proc.pid)
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            pass


def epiphany_profile(data_home, url):
    """A web app as GNOME Web installs one: its profile folder in the data folder, marked as a
    web app's, holding its desktop file, which the applications folder has as well."""
    name = "org.gnome.Epiphany.WebApp_mirelbench"
    folder = os.path.join(data_home, name)
    applications = os.path.join(data_home, "applications")
    os.makedirs(folder, exist_ok=True)
    os.makedirs(applications, exist_ok=True)
    open(os.path.join(folder, ".app"), "w").close()
    entry = ("[Desktop Entry]\nName=News\n"
             f"Exec=epiphany-browser --application-mode --profile={folder} {url}\n"
             "StartupNotify=true\nTerminal=false\nType=Application\n"
             f"StartupWMClass={name}\n")
    for where in (folder, applications):
        with open(os.path.join(where, name + ".desktop"), "w") as f:
            f.write(entry)
    return folder


def main():
    args = sys.argv[1:]
    if len(args) < 2:
        sys.exit(__doc__)
    build, page_dir = args[0], os.path.abspath(args[1])
    runs = int(args[2]) if len(args) > 2 else 3
    if not os.environ.get("DISPLAY"):
        sys.exit("peers.py needs an X display (DISPLAY)")
    marks = Marks()
    server = make_server(page_dir, marks)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    url = f"http://127.0.0.1:{server.server_address[1]}/"
    root = tempfile.mkdtemp(prefix="mirel-peers-")
    shell = os.path.join(build, "bin", "mirel")
    bare = os.path.join(build, "bin", "bench_startup_bare")

    def command(name, scratch):
        env = dict(os.environ)
        env.update(HOME=os.path.join(scratch, "home"), XDG_DATA_HOME=os.path.join(scratch, "data"),
                   XDG_CACHE_HOME=os.path.join(scratch, "cache"),
                   XDG_CONFIG_HOME=os.path.join(scratch, "config"))
        # GNOME Web's sandboxed web process reaches its browser through a socket in the runtime
        # folder; without one it crashes at start.
        env["XDG_RUNTIME_DIR"] = os.path.join(scratch, "run")
        os.makedirs(env["HOME"], exist_ok=True)
        os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
        if name == "shell":
            env["MIREL_TEST_WINDOW_URL"] = url
            return [shell], env
        if name == "bare":
            return [bare, url, "--stay"], env
        if name == "minibrowser":
            return [MINIBROWSER, url], env
        if name == "epiphany":
            folder = epiphany_profile(env["XDG_DATA_HOME"], url)
            return ["epiphany-browser", "--application-mode", f"--profile={folder}", url], env
        return (["chromium", f"--app={url}", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--no-first-run",
                 "--no-default-browser-check", f"--user-data-dir={os.path.join(scratch, 'chromium')}"]
                + (["--no-sandbox"] if os.geteuid() == 0 else [])), env

    names = ["shell", "bare", "minibrowser"]
    if shutil.which("epiphany-browser"):
        names.append("epiphany")
    if shutil.which("chromium"):
        names.append("chromium")
    only = os.environ.get("MIREL_PEERS")  # e.g. "shell,chromium": a quicker look at a few
    if only:
        names = [n for n in names if n in only.split(",")]
    results = {name: [] for name in names}
    try:
        counter = 0
        for i in range(runs + 1):  # the first round warms the page cache, fonts and shaders
            order = names[i % len(names):] + names[:i % len(names)]
            for name in order:
                counter += 1
                scratch = os.path.join(root, f"{name}-{counter}")  # a fresh profile each run
                argv, env = command(name, scratch)
                try:
                    r = measure(argv, env, marks)
                except RuntimeError as e:
                    print(f"  {name}: {e}")
                    continue
                finally:
                    shutil.rmtree(scratch, ignore_errors=True)
                if i > 0:
                    results[name].append(r)
        print(f"page: {page_dir} (index.html)  runs: {runs} each, alternating, fresh profiles")
        keys = [("request", "first request s"), ("paint", "first paint s"),
                ("peak", "peak PSS MiB"), ("settled", "settled PSS MiB"),
                ("cpu", "CPU to settle s"), ("after", "CPU 2-5 s %"), ("idle", "idle CPU %"),
                ("speed", "page ms/frame")]
        med = {n: {k: statistics.median([r[k] for r in results[n]]) for k, _ in keys}
               for n in names if results[n]}
        print("medians")
        print(f"{'program':12s}" + "".join(f"{label:>16s}" for _, label in keys))
        for n in med:
            print(f"{n:12s}" + "".join(f"{med[n][k]:16.3f}" for k, _ in keys))
        for peer in med:
            if peer == "shell" or "shell" not in med:
                continue
            print(f"ratio shell/{peer}: " + "  ".join(
                f"{k} {med['shell'][k] / med[peer][k]:.2f}" if med[peer][k] > 0 else f"{k} -"
                for k, _ in keys))
        print("goals: paint/chromium <= 1.0; settled/chromium <= 0.5; settled/bare <= 0.65; "
              "idle CPU <= 1 %; speed/bare <= 1.0")
    finally:
        server.shutdown()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
