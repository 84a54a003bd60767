#!/usr/bin/env python3
"""The Windows column: the five benchmarks' guests run by the Linux build (virari) and by the
Windows x64 build under Wine (virari.exe), interleaved in one sitting, beside the native C.

    make bench-windows          # builds both, then:
    python3 bench/windows.py --build-dir build --windows-dir build-windows \\
        --wineprefix build-windows/wine

Every guest runs with --turbo --stats and is timed by the host seconds of its statistics line:
the runner's own clock around the engine's run, which leaves out the process start-up (under
Wine, the loader and the Wine services: a large and unsteady share of a short run).  The native
time is the process's host CPU seconds, as in run.py.  Each figure is the least of the rounds.
One Wine server is kept running for the whole measurement and stopped at its end.  Writes
bench/out/windows.md.  With --interpret both runners keep to their interpreters, which shows
what Wine itself costs the same engine.
"""

import argparse
import datetime
import glob
import os
import re
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run  # noqa: E402  (the suite's helpers: one definition of the benchmarks and the checks)

# Windows host seconds over Linux host seconds that a benchmark may take.
WINDOWS_TARGET = 1.15

HOST_SECONDS_RE = re.compile(r"^\[tuqrun\] .*?: (?:ZR-32|TUQ-VM32), .*host (\d+\.\d+) s", re.M)

# A symbol of the translators: a runner built without them (the interpreters alone) has none.
TRANSLATOR_SYMBOL = b"run_zr32_translated"

SIDES = ["linux", "windows"]
SIDE_NAMES = {"linux": "Linux", "windows": "Windows (Wine)"}


def host_seconds_of(stderr):
    match = HOST_SECONDS_RE.search(stderr)
    return float(match.group(1)) if match else None


def engines_of(program):
    """Which engines the runner at `program` was built with, read from its symbols."""
    with open(program, "rb") as f:
        return "translators" if TRANSLATOR_SYMBOL in f.read() else "interpreters only"


def uptime():
    proc = subprocess.run(["uptime"], capture_output=True, text=True)
    return proc.stdout.strip() or "load average %.2f, %.2f, %.2f" % os.getloadavg()


def commit_of(directory):
    proc = subprocess.run(["git", "-C", directory, "log", "-1", "--format=%h %s"],
                          capture_output=True, text=True)
    return proc.stdout.strip() or "unknown commit"


def compiler_version(build_dir):
    """The first line of --version of the C++ compiler a CMake build directory was configured
    with (a cross build's toolchain file names it outside the cache)."""
    pattern = re.compile(r'^set\(CMAKE_CXX_COMPILER "([^"]+)"\)', re.M)
    for found in glob.glob(os.path.join(build_dir, "CMakeFiles", "*", "CMakeCXXCompiler.cmake")):
        with open(found) as f:
            match = pattern.search(f.read())
        if match:
            return run.first_line([match.group(1), "--version"]) or match.group(1)
    return "an unknown compiler"


# ----------------------------------------------------------------------------------------------
# The Wine server


# Debian's Wine has no preloader: with address randomization about one start in 8,000 ends with
# status 1 before the program runs (cmake/wine-session.sh tells why), so where the host allows
# it Wine runs without.
WINE = (["setarch", "-R", "wine"]
        if subprocess.run(["setarch", "-R", "true"], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode == 0 else ["wine"])


def start_wine_server(virari_exe):
    """One persistent server for every run of the measurement, warmed by one program: without
    it each start under Wine brings up a server and Wine's services of its own (seconds)."""
    subprocess.run(["wineserver", "--persistent"], stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    # Into files, not pipes: the Wine services this first program starts keep its output
    # handles open for as long as the server runs, so a pipe would never reach its end.
    warm = run.run_measured(WINE + [virari_exe, "--version"])
    if warm.status != 0:
        stop_wine_server()
        run.fail("wine %s --version exited with %d:\n%s" % (virari_exe, warm.status, warm.err))
    return warm.out.strip()


def stop_wine_server():
    subprocess.run(["wineserver", "--kill"], stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


# ----------------------------------------------------------------------------------------------
# Measuring


def guest_run(command, what, expected):
    """Runs one guest to its end, checks its line; returns (host seconds, guest instructions)."""
    result = run.run_measured(command)
    # A Windows console ends lines with CR LF; the check is of the line itself.
    out = result.out.replace("\r\n", "\n")
    err = result.err.replace("\r\n", "\n")
    run.check_run(what, result.status, out, err, expected)
    seconds = host_seconds_of(err)
    if seconds is None:
        run.fail("%s printed no statistics line:\n%s" % (what, err))
    return seconds, run.instructions_of(err)


def measure(paths, names, rounds, options):
    """Rounds of every benchmark: the native program, then each machine's guest on both sides,
    the side that goes first alternating from round to round.  Returns {benchmark: {"native":
    [CPU s], (target, side): [host s]}} and the guest instruction counts that differ between
    the sides, as notes."""
    times = {name: {} for name in names}
    icounts, notes = {}, []
    for round_index in range(rounds):
        sides = SIDES if round_index % 2 == 0 else SIDES[::-1]
        for name in names:
            expected = run.EXPECTED_FULL[name]
            native = run.run_measured([paths["native"][name]])
            run.check_run("native " + name, native.status, native.out, native.err, expected)
            times[name].setdefault("native", []).append(native.cpu)
            shown = ["native %.3f" % native.cpu]
            for target in run.TARGETS:
                for side in sides:
                    command = paths[side] + options + [paths[target][name]]
                    what = "%s %s on %s" % (run.TARGET_NAMES[target], name, SIDE_NAMES[side])
                    seconds, count = guest_run(command, what, expected)
                    times[name].setdefault((target, side), []).append(seconds)
                    icounts.setdefault((name, target), {})[side] = count
                    shown.append("%s %s %.3f" % (run.TARGET_NAMES[target], side, seconds))
            print("  round %d %-6s %s" % (round_index + 1, name, ", ".join(shown)), flush=True)
    for (name, target), counts in icounts.items():
        if len(set(counts.values())) > 1:
            notes.append("%s %s: guest instructions differ (%s)" % (
                run.TARGET_NAMES[target], name,
                ", ".join("%s %s" % (SIDE_NAMES[s], c) for s, c in counts.items())))
    return times, notes


# ----------------------------------------------------------------------------------------------
# The report


def report(times, rounds, header, notes):
    lines = header + [
        "",
        "| benchmark | machine | native s | Linux host s | Linux ÷ native | Windows host s "
        "| Windows ÷ native | Windows ÷ Linux |",
        "|---|---|---:|---:|---:|---:|---:|---:|",
    ]
    quotients = {}
    for name, t in times.items():
        native = min(t["native"])
        for target in run.TARGETS:
            linux, windows = min(t[(target, "linux")]), min(t[(target, "windows")])
            quotient = windows / linux if linux > 0 else float("inf")
            quotients[(name, target)] = quotient
            lines.append("| %s | %s | %.3f | %.3f | %s | %.3f | %s | %.2f%s |" % (
                name, run.TARGET_NAMES[target], native, linux, run.fmt_ratio(linux / native),
                windows, run.fmt_ratio(windows / native), quotient,
                "" if quotient <= WINDOWS_TARGET else " (over)"))
    within = [key for key, q in quotients.items() if q <= WINDOWS_TARGET]
    worst = max(quotients, key=quotients.get)
    lines += [
        "",
        "Rounds: %d, the least time of each. Windows ÷ Linux: median %.2f, worst %.2f (%s %s); "
        "within %d %% (≤ %.2f) on %d of %d." % (
            rounds, statistics.median(quotients.values()), quotients[worst], worst[0],
            run.TARGET_NAMES[worst[1]], round(100 * (WINDOWS_TARGET - 1)), WINDOWS_TARGET,
            len(within), len(quotients)),
    ]
    for note in notes:
        lines += ["", "Note: %s." % note]
    return "\n".join(lines) + "\n"


def find_paths(args):
    build = os.path.abspath(args.build_dir)
    windows = os.path.abspath(args.windows_dir)
    virari = os.path.join(build, "virari")
    virari_exe = os.path.join(windows, "virari.exe")
    paths = {"linux": [virari], "windows": WINE + [virari_exe], "native": {}}
    # The guests are the Linux build's: both runners load the very same files.
    for name in run.BENCHMARKS:
        paths["native"][name] = os.path.join(build, "bench", "native", name)
        for target in run.TARGETS:
            paths.setdefault(target, {})[name] = os.path.join(build, "bench", target,
                                                              name + ".zre")
    wanted = [virari, virari_exe] + list(paths["native"].values()) + [
        paths[t][n] for t in run.TARGETS for n in run.BENCHMARKS]
    for path in wanted:
        if not os.path.isfile(path):
            run.fail("missing %s (make build windows)" % path)
    return paths, virari, virari_exe


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build-dir", default="build", help="the Linux release build")
    parser.add_argument("--windows-dir", default="build-windows", help="the Windows build")
    parser.add_argument("--wineprefix", help="the Wine prefix (default: WINDOWS_DIR/wine)")
    parser.add_argument("--rounds", type=int, default=3, help="rounds of every benchmark")
    parser.add_argument("--only", help="comma-separated benchmarks to run (default: all five)")
    parser.add_argument("--interpret", action="store_true",
                        help="both runners on their interpreters: what Wine costs the same engine")
    parser.add_argument("--out", default=os.path.join(run.OUT_DIR, "windows.md"),
                        help="the report (default: bench/out/windows.md)")
    args = parser.parse_args()
    names = run.BENCHMARKS if args.only is None else [n for n in args.only.split(",") if n]
    for name in names:
        if name not in run.BENCHMARKS:
            run.fail("no benchmark %r" % name)
    paths, virari, virari_exe = find_paths(args)
    os.environ["WINEPREFIX"] = os.path.abspath(args.wineprefix or
                                               os.path.join(args.windows_dir, "wine"))
    os.environ["WINEDEBUG"] = "-all"

    started = datetime.datetime.now(datetime.timezone.utc)
    header = [
        "Measured %s UTC at %s." % (started.strftime("%Y-%m-%d %H:%M"), commit_of(run.HERE)),
        "Machine: %s." % run.machine_description(args.build_dir),
        "Windows build: %s; %s." % (compiler_version(args.windows_dir),
                                    run.first_line(["wine", "--version"]) or "unknown Wine"),
        "Engines: Linux %s, Windows %s%s." % (
            engines_of(virari), engines_of(virari_exe),
            "; both run with --interpret (the interpreters)" if args.interpret else ""),
        "Load at the start: %s." % uptime(),
    ]
    for line in header:
        print("bench-windows: " + line, flush=True)
    clock = time.perf_counter()
    version = start_wine_server(virari_exe)
    try:
        print("bench-windows: Wine server up (%s, %.1f s)" % (version,
                                                              time.perf_counter() - clock),
              flush=True)
        options = ["--turbo", "--stats"] + (["--interpret"] if args.interpret else [])
        times, notes = measure(paths, names, args.rounds, options)
    finally:
        stop_wine_server()
    header.append("Load at the end: %s (%.0f s of measurement)." % (
        uptime(), time.perf_counter() - clock))
    text = report(times, args.rounds, header, notes)
    os.makedirs(os.path.dirname(os.path.abspath(args.out)), exist_ok=True)
    with open(args.out, "w") as f:
        f.write(text)
    print()
    print(text)
    print("bench-windows: wrote %s" % args.out)


if __name__ == "__main__":
    main()
