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


def proc_paths(clang, flags, source, cwd, project):
    """Lines of the project's own files (the source and the project headers it includes) that
    name a path under /proc once preprocessed, i.e. outside a __linux__ branch."""
    pre = [a for a in flags if a != "-fsyntax-only"]
    run = subprocess.run([clang, "-E", *pre, source], cwd=cwd, capture_output=True, text=True,
                         timeout=300)
    if run.returncode != 0:
        return []  # the syntax check reports it
    found, current, line = [], None, 0
    decls = os.path.join(project, "tests", "macos_decls") + os.sep
    for text in run.stdout.splitlines():
        marker = LINE_MARKER.match(text)
        if marker:
            line = int(marker.group(1))
            path = os.path.realpath(os.path.join(cwd, marker.group(2)))
            own = path.startswith(project + os.sep) and not path.startswith(decls)
            current = path if own else None
            continue
        if current is not None and PROC_PATH.search(text):
            found.append(f"{current}:{line}: a path under /proc outside a __linux__ branch")
        line += 1
    return found


def check(clang, flags, source, cwd, language, project):
    command = [clang, *language, *flags, source]
    run = subprocess.run(command, cwd=cwd, capture_output=True, text=True, timeout=300)
    problems = []
    if run.returncode != 0:
        problems.append(run.stdout + run.stderr)
    problems += proc_paths(clang, [*language, *flags], source, cwd, project)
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
    ("a Darwin branch only Darwin has", True, "#if defined(__APPLE__)\nint f() { return 1; }\n"
     "#else\n#error not Darwin\n#endif\n"),
]


def self_test(clang, source_dir):
    import tempfile
    failures = 0
    flags = ["-std=c++2b", "-Wall", "-Wextra", "-Werror", *apple_flags(source_dir)]
    with tempfile.TemporaryDirectory() as folder:
        for i, (name, passes, text) in enumerate(SELF_TEST):
            source = os.path.join(folder, f"case{i}.cpp")
            with open(source, "w") as f:
                f.write(text)
            _, problems = check(clang, flags, source, folder, ["-x", "c++"],
                                os.path.realpath(folder))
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
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        for source, problems in pool.map(
                lambda job: check(args.clang, job[1], job[0], job[2], job[3], src), jobs):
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
