#!/usr/bin/env python3
"""The macOS build compiled where it cannot be built: every C++ source of that build, the tests
included, for syntax and types with clang and LLVM's C++ library (close to Xcode's: it has
<expected> and lacks <stop_token>), as Darwin would see them: __APPLE__ defined, __linux__ not,
and the Linux-only calls poisoned (tests/macos_decls/linux_only.h). A path under /proc written
outside a __linux__ branch (in a source or a project header) fails too. The Objective-C++ of the backend is compiled against the
declarations in tests/macos_decls.

  macos_portability_check.py --clang clang++-16 --source-dir DIR --build-dir DIR [--jobs N]
                             [--only REGEX]
  macos_portability_check.py --clang clang++-16 --source-dir DIR --self-test

The C++ sources and their flags come from the build: the list written at configuration
(macos-sources.txt) and compile_commands.json. Sources only the macOS build has take the flags of
src/main.cpp.
"""
import argparse
import concurrent.futures
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import threading

# Flags of the build's own compiler that mean nothing to a syntax check.
DROP_WITH_VALUE = {"-o", "-MT", "-MF", "-MQ"}
DROP = {"-c", "-MD", "-MMD"}
PROC_PATH = re.compile(r'"/proc(/|")')
LINE_MARKER = re.compile(r'^# (\d+) "((?:[^"\\]|\\.)*)"')


def apple_flags(source_dir):
    decls = os.path.join(source_dir, "tests", "macos_decls")
    return [
        "-fsyntax-only", "-stdlib=libc++",
        "-U__linux__", "-U__linux", "-Ulinux", "-U__gnu_linux__", "-D__APPLE__", "-D__MACH__",
        "-isystem", decls,
        "-include", os.path.join(decls, "darwin.h"),
        "-include", os.path.join(decls, "linux_only.h"),
    ]


def build_flags(entry):
    """The flags of one compile_commands.json entry, without compiler, source, output."""
    args = entry.get("arguments") or shlex.split(entry["command"])
    out, skip = [], False
    for arg in args[1:]:
        if skip:
            skip = False
        elif arg in DROP_WITH_VALUE:
            skip = True
        elif arg in DROP or arg == entry["file"] or arg.startswith("-O"):
            pass
        elif arg == "-std=c++23":
            out.append("-std=c++2b")  # clang 16's name for it
        else:
            out.append(arg)
    return out


# Third-party headers that most sources include and that take most of the time: a source that
# includes some of them has those compiled once, into a precompiled header per set of flags.
HEAVY = ("nlohmann/json.hpp", "gtest/gtest.h", "gmock/gmock.h", "httplib.h")


def preprocessed(clang, flags, source, cwd, project):
    """What the preprocessed source tells: the lines of the project's own files (the source and
    the project headers it includes) that name a path under /proc, i.e. outside a __linux__
    branch, and which of HEAVY it includes. None when it does not preprocess (the compile then
    reports why)."""
    pre = [a for a in flags if a != "-fsyntax-only"]
    run = subprocess.run([clang, "-E", *pre, source], cwd=cwd, capture_output=True, text=True,
                         timeout=300)
    if run.returncode != 0:
        return None
    found, heavy, current, line = [], set(), None, 0
    decls = os.path.join(project, "tests", "macos_decls") + os.sep
    for text in run.stdout.splitlines():
        marker = LINE_MARKER.match(text)
        if marker:
            line = int(marker.group(1))
            path = os.path.realpath(os.path.join(cwd, marker.group(2)))
            heavy.update(h for h in HEAVY if path.endswith(os.sep + h))
            own = path.startswith(project + os.sep) and not path.startswith(decls)
            current = path if own else None
            continue
        if current is not None and PROC_PATH.search(text):
            found.append(f"{current}:{line}: a path under /proc outside a __linux__ branch")
        line += 1
    return found, tuple(h for h in HEAVY if h in heavy)


class Precompiled:
    """The precompiled headers of one run, made on first use: one per set of flags and of HEAVY
    headers. The forced-in Darwin headers come first in each, as -include puts them first."""

    def __init__(self, clang, folder):
        self.clang, self.folder = clang, folder
        self.lock = threading.Lock()
        self.made = {}

    def get(self, flags, heavy, cwd):
        # The project's own macros and include folders do not reach third-party headers: sources
        # that differ only in those share one precompiled header (clang takes more definitions on
        # the command line than the header was made with).
        shared = tuple(a for a in flags if not a.startswith(("-DMIREL_", "-I")))
        key = (shared, heavy)
        with self.lock:
            future = self.made.get(key)
            mine = future is None
            if mine:
                future = self.made[key] = concurrent.futures.Future()
        if mine:
            future.set_result(self._make(list(shared), heavy, cwd, len(self.made)))
        made = future.result()
        if made is None:
            return None
        # The source's own flags, the forced headers replaced by the precompiled one.
        return [*self._without_forced(flags)[1], *made]

    @staticmethod
    def _without_forced(flags):
        forced, rest, i = [], [], 0
        while i < len(flags):
            if flags[i] == "-include":
                forced.append(flags[i + 1])
                i += 2
            else:
                rest.append(flags[i])
                i += 1
        return forced, rest

    def _make(self, flags, heavy, cwd, number):
        forced, rest = self._without_forced(flags)
        header = os.path.join(self.folder, f"pch{number}.hpp")
        with open(header, "w") as f:
            for path in forced:
                f.write(f'#include "{path}"\n')
            for name in heavy:
                f.write(f"#include <{name}>\n")
        output = header + ".pch"
        build = [a for a in rest if a != "-fsyntax-only"]
        run = subprocess.run([self.clang, "-x", "c++-header", *build, header, "-o", output],
                             cwd=cwd, capture_output=True, text=True, timeout=300)
        # Without it the source is compiled as it is, and reports any fault itself.
        return ["-include-pch", output] if run.returncode == 0 else None


def check(clang, flags, source, cwd, language, project, precompiled=None):
    problems = []
    seen = preprocessed(clang, [*language, *flags], source, cwd, project)
    if seen is not None:
        problems += seen[0]
    used = flags
    if precompiled is not None and seen is not None and seen[1] and language[1] == "c++":
        used = precompiled.get(flags, seen[1], cwd) or flags
    run = subprocess.run([clang, *language, *used, source], cwd=cwd, capture_output=True,
                         text=True, timeout=300)
    if run.returncode != 0:
        problems.insert(0, run.stdout + run.stderr)
    return source, problems


# The check's own cases: what Darwin lacks must fail, what it has must pass. Each is a whole
# source file, compiled as the sources are.
SELF_TEST = [
    ("a Linux-only call", False, "#include <fcntl.h>\n"
     "void f(int fd) { ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL); }\n"),
    ("the same in a Linux branch", True, "#include <fcntl.h>\n"
     "void f(int fd) {\n#if defined(__linux__)\n"
     "  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);\n#endif\n  (void)fd;\n}\n"),
    ("a Linux-only flag", False, "#include <sys/mount.h>\nint f() { return MS_PRIVATE; }\n"),
    ("glibc's pthread_setname_np", False, "#include <pthread.h>\n"
     "void f() { pthread_setname_np(pthread_self(), \"x\"); }\n"),
    ("Darwin's pthread_setname_np", True, "#include <pthread.h>\n"
     "void f() { pthread_setname_np(\"x\"); }\n"),
    ("a /proc path", False, "#include <fstream>\n"
     "void f() { std::ifstream in(\"/proc/self/status\"); }\n"),
    ("a /proc path in a Linux branch", True, "#include <fstream>\n"
     "void f() {\n#if defined(__linux__)\n  std::ifstream in(\"/proc/self/status\");\n#endif\n}\n"),
    ("std::stop_token, which Apple's library lacks", False,
     "#include <stop_token>\nstd::stop_token t;\n"),
    ("std::expected, which it has", True,
     "#include <expected>\nstd::expected<int, int> f() { return 1; }\n"),
    ("a Linux-only call beside a precompiled header", False,
     "#include <nlohmann/json.hpp>\n#include <fcntl.h>\n"
     "int f(int fd) { ::posix_fadvise(fd, 0, 0, 0); return nlohmann::json(1).get<int>(); }\n"),
    ("glibc's pthread_setname_np beside a precompiled header", False,
     "#include <gtest/gtest.h>\n#include <pthread.h>\n"
     "TEST(A, B) { pthread_setname_np(pthread_self(), \"x\"); }\n"),
    ("a precompiled header's source that is fine", True,
     "#include <gtest/gtest.h>\n#include <nlohmann/json.hpp>\n"
     "TEST(A, B) { EXPECT_EQ(nlohmann::json(1).get<int>(), 1); }\n"),
    ("a Darwin branch only Darwin has", True, "#if defined(__APPLE__)\nint f() { return 1; }\n"
     "#else\n#error not Darwin\n#endif\n"),
]


def self_test(clang, source_dir):
    failures = 0
    flags = ["-std=c++2b", "-Wall", "-Wextra", "-Werror", *apple_flags(source_dir)]
    with tempfile.TemporaryDirectory() as folder:
        precompiled = Precompiled(clang, folder)
        for i, (name, passes, text) in enumerate(SELF_TEST):
            source = os.path.join(folder, f"case{i}.cpp")
            with open(source, "w") as f:
                f.write(text)
            _, problems = check(clang, flags, source, folder, ["-x", "c++"],
                                os.path.realpath(folder), precompiled)
            if (not problems) != passes:
                failures += 1
                print(f"{name}: {'failed' if problems else 'passed'}, expected "
                      f"{'to pass' if passes else 'to fail'}", file=sys.stderr)
                print("\n".join(problems), file=sys.stderr)
    if failures:
        return 1
    print(f"{len(SELF_TEST)} passed, 0 failed")
    return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--clang", required=True)
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--build-dir")
    parser.add_argument("--self-test", action="store_true",
                        help="check the check: compile its own cases and compare the verdicts")
    parser.add_argument("--jobs", type=int, default=min(4, os.cpu_count() or 1))
    parser.add_argument("--only", help="check only the sources whose path matches this regex")
    parser.add_argument("--no-pch", action="store_true",
                        help="compile every source whole, without precompiled headers")
    args = parser.parse_args()
    src = os.path.realpath(args.source_dir)
    if shutil.which(args.clang) is None:
        print(f"{args.clang} not found (Debian: clang-16 libc++-16-dev libc++abi-16-dev)",
              file=sys.stderr)
        return 1
    if args.self_test:
        return self_test(args.clang, src)
    if not args.build_dir:
        parser.error("--build-dir is needed")

    with open(os.path.join(args.build_dir, "compile_commands.json")) as f:
        commands = {os.path.realpath(e["file"]): e for e in json.load(f)}
    with open(os.path.join(args.build_dir, "macos-sources.txt")) as f:
        sources = [os.path.realpath(line.strip()) for line in f if line.strip()]
    macos_dir = os.path.join(src, "src", "platform", "macos")
    only_macos = sorted(os.path.join(macos_dir, n) for n in os.listdir(macos_dir)
                        if n.endswith(".cpp"))
    objcxx = sorted(os.path.join(macos_dir, n) for n in os.listdir(macos_dir)
                    if n.endswith(".mm"))
    main_entry = commands[os.path.join(src, "src", "main.cpp")]
    apple = apple_flags(src)

    jobs = []
    for source in sources + [s for s in only_macos if s not in sources]:
        entry = commands.get(source)
        if entry is None and source not in only_macos:
            print(f"{source}: in the macOS build but not compiled here", file=sys.stderr)
            return 1
        entry = entry or main_entry
        jobs.append((source, [*build_flags(entry), *apple], entry["directory"], ["-x", "c++"]))
    for source in objcxx:
        jobs.append((source, [*build_flags(main_entry), *apple], main_entry["directory"],
                     ["-x", "objective-c++", "-fobjc-arc", "-fblocks",
                      "-fobjc-runtime=macosx-11.0"]))
    if args.only:
        jobs = [job for job in jobs if re.search(args.only, job[0])]
    elif not objcxx or not sources:
        print("nothing to check: no sources found", file=sys.stderr)
        return 1

    failed, reported = [], set()
    with tempfile.TemporaryDirectory() as folder, \
            concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        precompiled = None if args.no_pch else Precompiled(args.clang, folder)
        for source, problems in pool.map(
                lambda job: check(args.clang, job[1], job[0], job[2], job[3], src, precompiled),
                jobs):
            # A header's finding comes once, not once per source that includes it.
            problems = [p for p in problems if p not in reported]
            reported.update(problems)
            if problems:
                failed.append(source)
                print("\n".join(problems), file=sys.stderr)
    if failed:
        print(f"macOS portability check failed in {len(failed)} of {len(jobs)} files:",
              file=sys.stderr)
        for source in failed:
            print(f"  {os.path.relpath(source, src)}", file=sys.stderr)
        return 1
    n_objcxx = sum(1 for job in jobs if job[3][1] == "objective-c++")
    print(f"macOS portability check passed: {len(jobs) - n_objcxx} C++ and {n_objcxx} "
          f"Objective-C++ files")
    return 0


if __name__ == "__main__":
    sys.exit(main())
