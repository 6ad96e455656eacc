#!/usr/bin/env python3
"""Start-up benchmark: time from process start to the first page's load-finished (the process
exits right after it) and peak PSS of the whole process tree, for the shell and for the engine's
bare MiniBrowser loading the same local page, over alternating runs.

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
        envs = {}
        for name in ("shell", "minibrowser"):
            env = dict(base)
            env["XDG_DATA_HOME"] = os.path.join(scratch, name, "data")
            env["XDG_CACHE_HOME"] = os.path.join(scratch, name, "cache")
            envs[name] = env
        envs["shell"].update(MIREL_TEST_WINDOW_URL=url, MIREL_TEST_ACTION="quit")
        commands = {
            "shell": [shell],
            "minibrowser": [MINIBROWSER, "--exit-after-load", url],
        }
        results = {"shell": [], "minibrowser": []}
        for name in commands:  # one warm-up each: page cache, shader cache, fontconfig
            measure(commands[name], envs[name])
        for i in range(runs):
            order = ["shell", "minibrowser"] if i % 2 == 0 else ["minibrowser", "shell"]
            for name in order:
                results[name].append(measure(commands[name], envs[name]))
        print(f"page: {url}  runs: {runs} each, alternating; time = start to exit after load")
        med = {}
        for name in ("shell", "minibrowser"):
            times = [t for t, _ in results[name]]
            pss = [p for _, p in results[name]]
            med[name] = (statistics.median(times), statistics.median(pss))
            print(f"{name:12s} time median {med[name][0] * 1000:7.0f} ms "
                  f"(min {min(times) * 1000:.0f}, max {max(times) * 1000:.0f})   "
                  f"peak PSS median {med[name][1]:6.1f} MiB (max {max(pss):.1f})")
        print(f"ratio shell/minibrowser: time {med['shell'][0] / med['minibrowser'][0]:.2f}  "
              f"peak PSS {med['shell'][1] / med['minibrowser'][1]:.2f}")
    finally:
        server.send_signal(signal.SIGTERM)
        server.wait(timeout=10)
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
