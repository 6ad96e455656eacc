#!/usr/bin/env python3
"""Start-up benchmark: time from process start to the first page's load-finished (the process
exits right after it) and peak PSS of the whole process tree, for the shell, for the benchmark's
own bare GTK 3 + WebKitGTK program (bin/bench_startup_bare: a window, a web view, one load; the
floor) and for the engine's MiniBrowser, all loading the same local page, over alternating runs.
The goal is shell / bare <= 1.05 for both figures.

Usage: bench/startup/startup.py BUILD_DIR [RUNS]   (needs an X display: DISPLAY)
"""
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser"


def tree_pss_kib(pgid):
    """Sum of Pss over every live process of the process group."""
    total = 0
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            if int(fields[2]) != pgid:  # field 5 of stat: the process group
                continue
            with open(f"/proc/{entry}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1])
                        break
        except (OSError, IndexError, ValueError):
            continue
    return total


def measure(argv, env, limit=60.0):
    """Seconds until the process exits and the peak PSS (MiB) of its tree meanwhile."""
    peak = 0
    start = time.monotonic()
    proc = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            start_new_session=True)
    done = threading.Event()

    def sample():
        nonlocal peak
        while not done.is_set():
            peak = max(peak, tree_pss_kib(proc.pid))
            done.wait(0.02)

    sampler = threading.Thread(target=sample)
    sampler.start()
    try:
        code = proc.wait(timeout=limit)
    except subprocess.TimeoutExpired:
        code = None
    elapsed = time.monotonic() - start
    done.set()
    sampler.join()
    try:
        os.killpg(proc.pid, signal.SIGKILL)  # the engine's helpers, if any are left
    except ProcessLookupError:
        pass
    if code != 0:
        raise RuntimeError(f"{argv[0]} ended with {code}")
    return elapsed, peak / 1024.0


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    build = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 6
    if not os.environ.get("DISPLAY"):
        sys.exit("startup.py needs an X display (DISPLAY)")
    shell = os.path.join(build, "bin", "mirel")
    server_bin = os.path.join(build, "bin", "demo-server")
    demo = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "demo")

    server = subprocess.Popen([server_bin, "--port", "0", "--root", demo], stdout=subprocess.PIPE,
                              text=True)
    scratch = tempfile.mkdtemp(prefix="mirel-bench-")
    try:
        line = server.stdout.readline().strip()
        url = line.split(" ", 2)[2] + "/"
        base = dict(os.environ)
        names = ("shell", "bare", "minibrowser")
        envs = {}
        for name in names:
            env = dict(base)
            env["XDG_DATA_HOME"] = os.path.join(scratch, name, "data")
            env["XDG_CACHE_HOME"] = os.path.join(scratch, name, "cache")
            envs[name] = env
        envs["shell"].update(MIREL_TEST_WINDOW_URL=url, MIREL_TEST_ACTION="quit")
        commands = {
            "shell": [shell],
            "bare": [os.path.join(build, "bin", "bench_startup_bare"), url],
            "minibrowser": [MINIBROWSER, "--exit-after-load", url],
        }
        results = {name: [] for name in names}
        for name in names:  # one warm-up each: page cache, shader cache, fontconfig
            measure(commands[name], envs[name])
        for i in range(runs):
            order = names[i % 3:] + names[:i % 3]  # each takes each place in turn
            for name in order:
                results[name].append(measure(commands[name], envs[name]))
        print(f"page: {url}  runs: {runs} each, alternating; time = start to exit after load")
        med = {}
        for name in names:
            times = [t for t, _ in results[name]]
            pss = [p for _, p in results[name]]
            med[name] = (statistics.median(times), statistics.median(pss))
            print(f"{name:12s} time median {med[name][0] * 1000:7.0f} ms "
                  f"(min {min(times) * 1000:.0f}, max {max(times) * 1000:.0f})   "
                  f"peak PSS median {med[name][1]:6.1f} MiB (max {max(pss):.1f})")
        for floor in ("bare", "minibrowser"):
            print(f"ratio shell/{floor}: time {med['shell'][0] / med[floor][0]:.2f}  "
                  f"peak PSS {med['shell'][1] / med[floor][1]:.2f}"
                  + ("   (goal <= 1.05 for both)" if floor == "bare" else ""))
    finally:
        server.send_signal(signal.SIGTERM)
        server.wait(timeout=10)
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
