#!/usr/bin/env python3
"""Start-up benchmark: time from process start to the first page's load-finished (each program
exits right after it) and peak PSS of the whole process tree, for the shell, for the benchmark's
own bare GTK 3 + WebKitGTK program (bin/bench_startup_bare: a window, a web view, one load; the
floor) and for the engine's MiniBrowser, all loading the same local page, over alternating runs.
The goal is shell / bare <= 1.05 for both figures.

Usage: bench/startup/startup.py BUILD_DIR [RUNS] [--base BIN_DIR]   (needs an X display: DISPLAY)

--base BIN_DIR adds another build's shell (BIN_DIR/mirel, e.g. a copy of an earlier build's bin
folder) to the same alternating runs, for an A/B of a change: its figures and ratios are printed
after the others.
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


def measure(argv, env, loaded_line, limit=60.0):
    """Seconds until the first load finished (the program's `loaded_line` on standard output; the
    exit for a program that prints none), seconds until the process exits, and the peak PSS (MiB)
    of its tree meanwhile."""
    peak = 0
    start = time.monotonic()
    proc = subprocess.Popen(argv, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                            start_new_session=True, text=True)
    done = threading.Event()
    loaded_at = None

    def sample():
        nonlocal peak
        while not done.is_set():
            peak = max(peak, tree_pss_kib(proc.pid))
            done.wait(0.02)

    def watch():
        nonlocal loaded_at
        for line in proc.stdout:
            if loaded_line is not None and line.strip() == loaded_line and loaded_at is None:
                loaded_at = time.monotonic() - start

    sampler = threading.Thread(target=sample)
    watcher = threading.Thread(target=watch)
    sampler.start()
    watcher.start()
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
    watcher.join()
    if code != 0:
        raise RuntimeError(f"{argv[0]} ended with {code}")
    if loaded_line is not None and loaded_at is None:
        raise RuntimeError(f"{argv[0]} never reported its load")
    return (loaded_at if loaded_at is not None else elapsed), elapsed, peak / 1024.0


def main():
    args = sys.argv[1:]
    base_bin = None
    if "--base" in args:
        at = args.index("--base")
        if at + 1 >= len(args):
            sys.exit(__doc__)
        base_bin = args[at + 1]
        del args[at:at + 2]
    if not args:
        sys.exit(__doc__)
    build = args[0]
    runs = int(args[1]) if len(args) > 1 else 6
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
        names = ("shell", "bare", "minibrowser") + (("base",) if base_bin else ())
        envs = {}
        for name in names:
            env = dict(base)
            env["XDG_DATA_HOME"] = os.path.join(scratch, name, "data")
            env["XDG_CACHE_HOME"] = os.path.join(scratch, name, "cache")
            envs[name] = env
        # The shell's event log goes to its standard output: "loaded main" marks the first load.
        for name in ("shell", "base") if base_bin else ("shell",):
            envs[name].update(MIREL_TEST_WINDOW_URL=url, MIREL_TEST_ACTION="quit",
                              MIREL_TEST_EVENT_LOG="/dev/stdout")
        commands = {
            "shell": ([shell], "loaded main"),
            "bare": ([os.path.join(build, "bin", "bench_startup_bare"), url], "loaded"),
            # MiniBrowser says nothing: its exit right after the load stands for the load.
            "minibrowser": ([MINIBROWSER, "--exit-after-load", url], None),
        }
        if base_bin:
            commands["base"] = ([os.path.join(base_bin, "mirel")], "loaded main")
        results = {name: [] for name in names}
        for name in names:  # one warm-up each: page cache, shader cache, fontconfig
            measure(commands[name][0], envs[name], commands[name][1])
        for i in range(runs):
            order = names[i % len(names):] + names[:i % len(names)]  # each takes each place in turn
            for name in order:
                results[name].append(measure(commands[name][0], envs[name], commands[name][1]))
        print(f"page: {url}  runs: {runs} each, alternating")
        med = {}
        for name in names:
            loads = [r[0] for r in results[name]]
            exits = [r[1] for r in results[name]]
            pss = [r[2] for r in results[name]]
            med[name] = (statistics.median(loads), statistics.median(pss))
            print(f"{name:12s} first load median {med[name][0] * 1000:6.0f} ms "
                  f"(min {min(loads) * 1000:.0f}, max {max(loads) * 1000:.0f})   "
                  f"exit median {statistics.median(exits) * 1000:6.0f} ms   "
                  f"peak PSS median {med[name][1]:6.1f} MiB (max {max(pss):.1f})")
        for floor in ("bare", "minibrowser"):
            print(f"ratio shell/{floor}: first load {med['shell'][0] / med[floor][0]:.2f}  "
                  f"peak PSS {med['shell'][1] / med[floor][1]:.2f}"
                  + ("   (goal <= 1.05 for both)" if floor == "bare" else ""))
        if base_bin:
            print(f"base: {os.path.join(base_bin, 'mirel')}")
            print(f"ratio base/bare: first load {med['base'][0] / med['bare'][0]:.2f}  "
                  f"peak PSS {med['base'][1] / med['bare'][1]:.2f}")
            print(f"ratio shell/base: first load {med['shell'][0] / med['base'][0]:.2f}  "
                  f"peak PSS {med['shell'][1] / med['base'][1]:.2f}")
    finally:
        server.send_signal(signal.SIGTERM)
        server.wait(timeout=10)
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
