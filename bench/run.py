#!/usr/bin/env python3
"""The benchmark suite: five algorithms as ZR-32 and TUQ-VM32 guests beside native C builds of
the same algorithms, plus pacing, start-up, big-heap load, spawn, small file writes and TCP
echo rows.

    python3 bench/run.py --build-dir build      # the full table (make bench), under 10 minutes
    python3 bench/run.py --smoke --build-dir build
                                                # every guest, reduced parameters, checks lines

The full run writes bench/out/results.md and bench/out/ratios.svg.

Peers, when installed (`make bench-peers`), run in the same rounds and both modes: the C built
for riscv64 under qemu-riscv64, and Lua ports of fib and sieve under lua5.4 and luajit -joff.
"""

import argparse
import collections
import os
import re
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
OUT_DIR = os.path.join(HERE, "out")

BENCHMARKS = ["fib", "sieve", "crc32", "matmul", "memops"]
TARGETS = ["zr32", "vm32"]
TARGET_NAMES = {"zr32": "ZR-32", "vm32": "TUQ-VM32"}

# The line each benchmark prints with its full parameters.
EXPECTED_FULL = {
    "fib": "fib(40) = 102334155",
    "sieve": "sieve: limit=1000000 reps=400 primes=78498 total=31399200",
    "crc32": "crc32: size=65536 reps=1024 check=ok crc=0x1D8BB573",
    "matmul": "matmul: n=200 reps=200 c_last=0x4F226821 check=0xAD1365B9",
    "memops": "memops: size=2097152 reps=2500 acc=0xE7591975 sum=0x0C000126",
}

# Reduced parameters (the guests' .equ constants) and the line each then prints.
SMOKE = {
    "fib": ({"FIB_N": 20}, "fib(20) = 6765"),
    "sieve": ({"SIEVE_LIMIT": 1000, "SIEVE_REPS": 1}, "sieve: limit=1000 reps=1 primes=168 total=168"),
    "crc32": (
        {"CRC_BUF_SIZE": 1024, "CRC_REPS": 1},
        "crc32: size=1024 reps=1 check=ok crc=0xC35519DE",
    ),
    "matmul": (
        {"MM_N": 16, "MM_REPS": 5},
        "matmul: n=16 reps=5 c_last=0x89A4A389 check=0x116C36A3",
    ),
    "memops": (
        {"MEM_BUF_SIZE": 65536, "MEM_REPS": 10},
        "memops: size=65536 reps=10 acc=0x31C7BF93 sum=0x009BFF76",
    ),
}

# Ratios to native gcc -O2 of two reference interpreters (fib, sieve, crc32, matmul, memops);
# the ZR-32 engine is to beat both on every benchmark.
REFERENCE = {
    "libriscv": {"fib": 12.0, "sieve": 26.0, "crc32": 12.5, "matmul": 49.0, "memops": 33.0},
    "wasm3": {"fib": 8.7, "sieve": 22.0, "crc32": 7.0, "matmul": 48.0, "memops": 75.0},
}
ZR32_MEDIAN_TARGET = 8.0
VM32_MEDIAN_TARGET = 15.0

STATS_RE = re.compile(r"^\[tuqrun\] .*?: (ZR-32|TUQ-VM32), (-?\d+) instructions", re.M)


def fail(message):
    print("bench: " + message, file=sys.stderr)
    sys.exit(1)


def find_file(build_dir, name):
    """The first file called `name` under build_dir (shallowest first), as an absolute path."""
    build_dir = os.path.abspath(build_dir)
    direct = os.path.join(build_dir, name)
    if os.path.isfile(direct):
        return direct
    for root, dirs, files in os.walk(build_dir):
        dirs.sort()
        if name in files and "CMakeFiles" not in root:
            return os.path.join(root, name)
    return None


# ----------------------------------------------------------------------------------------------
# Running programs


# One measured run: wall and CPU seconds (user + system, of that process alone), exit status,
# both output streams, and the peak resident memory in KiB (None when not measured).
Run = collections.namedtuple("Run", "wall cpu status out err peak_kib")

# bench/peak_rss of the build (set by the full run): the launcher that reports the peak memory
# of the program it runs.  The driver's own wait4() cannot: a child forked by this Python
# process starts with Python's resident peak as its own.
PEAK_RSS = None


def with_peak_report(cmd):
    """The command run through PEAK_RSS, and the pipe end its figure comes back on (None, and
    the command as it is, without the launcher)."""
    if not PEAK_RSS:
        return cmd, None, ()
    read_end, write_end = os.pipe()
    return [PEAK_RSS, str(write_end)] + cmd, read_end, (write_end,)


def read_peak(read_end):
    if read_end is None:
        return None
    with os.fdopen(read_end) as f:
        text = f.read().strip()
    return int(text) if text.isdigit() else None


def peak_of(peaks):
    """The highest of the peak memory figures measured (KiB), None when none was."""
    known = [p for p in peaks if p is not None]
    return max(known) if known else None


def run_concurrent(cmds, cwd=None):
    """Runs the commands side by side to their ends.  Returns a Run for each."""
    running = {}
    for index, cmd in enumerate(cmds):
        out, err = tempfile.TemporaryFile(), tempfile.TemporaryFile()
        cmd, read_end, pass_fds = with_peak_report(cmd)
        proc = subprocess.Popen(cmd, cwd=cwd, stdout=out, stderr=err, pass_fds=pass_fds)
        for fd in pass_fds:
            os.close(fd)  # the launcher holds the write end now
        running[proc.pid] = (index, proc, out, err, read_end, time.perf_counter())
    results = [None] * len(cmds)
    while running:
        pid, status, usage = os.wait4(-1, 0)
        if pid not in running:
            continue
        index, proc, out, err, read_end, start = running.pop(pid)
        wall = time.perf_counter() - start
        proc.returncode = os.waitstatus_to_exitcode(status)  # reaped here, not by Popen
        texts = []
        for f in (out, err):
            f.seek(0)
            texts.append(f.read().decode("utf-8", "replace"))
            f.close()
        # The launcher's CPU time (a fork and a wait) is counted with its child's.
        results[index] = Run(wall, usage.ru_utime + usage.ru_stime, proc.returncode, *texts,
                             read_peak(read_end))
    return results


def run_measured(cmd, cwd=None):
    """Runs cmd to its end; returns its Run."""
    return run_concurrent([cmd], cwd)[0]


def spawn_time(cmd, cwd=None):
    """Wall seconds of one run of cmd, its output discarded: the host's process start-up is the
    same for every program measured this way."""
    actions = [
        (os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0),
        (os.POSIX_SPAWN_OPEN, 2, os.devnull, os.O_WRONLY, 0),
    ]
    old = os.getcwd()
    if cwd:
        os.chdir(cwd)
    try:
        start = time.perf_counter()
        pid = os.posix_spawn(cmd[0], cmd, os.environ, file_actions=actions)
        _, status = os.waitpid(pid, 0)
        wall = time.perf_counter() - start
    finally:
        os.chdir(old)
    if os.waitstatus_to_exitcode(status) != 0:
        fail("%s exited with status %d" % (" ".join(cmd), os.waitstatus_to_exitcode(status)))
    return wall


def instructions_of(stderr):
    match = STATS_RE.search(stderr)
    return int(match.group(2)) if match else None


def check_run(what, status, stdout, stderr, expected):
    if status != 0 or stdout.rstrip("\n") != expected:
        fail(
            "%s: expected %r with status 0, got %r with status %d\n%s"
            % (what, expected, stdout, status, stderr)
        )


# ----------------------------------------------------------------------------------------------
# Smoke mode: every guest with reduced parameters


def with_parameters(source, params):
    """The assembly text with the named .equ constants given new values."""
    for name, value in params.items():
        pattern = re.compile(r"^(\s*\.equ\s+%s\s*,\s*)[^;\n]*" % re.escape(name), re.M)
        source, count = pattern.subn(lambda m: m.group(1) + str(value), source)
        if count != 1:
            fail("no single .equ %s to replace" % name)
    return source


def assemble(asm, source_path, output_path):
    proc = subprocess.run([asm, source_path, "-o", output_path], capture_output=True, text=True)
    if proc.returncode != 0:
        fail("assembling %s failed:\n%s%s" % (source_path, proc.stdout, proc.stderr))


def assemble_with_parameters(asm, target, name, params, tmp):
    """A benchmark's source with its parameters set, assembled in tmp; the program's path."""
    with open(os.path.join(HERE, target, name + ".s")) as f:
        source = with_parameters(f.read(), params)
    # The copy is assembled elsewhere: its includes must still find their files.
    source = re.sub(r'^(\s*\.include\s+")([^"/][^"]*)"',
                    lambda m: m.group(1) + os.path.join(HERE, target, m.group(2)) + '"',
                    source, flags=re.M)
    src = os.path.join(tmp, "%s_%s.s" % (target, name))
    zre = os.path.join(tmp, "%s_%s.zre" % (target, name))
    with open(src, "w") as f:
        f.write(source)
    assemble(asm, src, zre)
    return zre


def smoke(args):
    virari = os.path.abspath(args.virari or find_file(args.build_dir, "virari") or "virari")
    asm = os.path.abspath(args.asm or find_file(args.build_dir, "virari-asm") or "virari-asm")
    if not os.path.isfile(virari) or not os.path.isfile(asm):
        fail("virari and virari-asm are needed (build first)")
    failures = 0
    with tempfile.TemporaryDirectory(prefix="virari-bench-smoke-") as tmp:
        for target in TARGETS:
            for name in BENCHMARKS:
                params, expected = SMOKE[name]
                zre = assemble_with_parameters(asm, target, name, params, tmp)
                proc = subprocess.run(
                    [virari, "--turbo", "--stats", zre], capture_output=True, text=True, timeout=120
                )
                ok = proc.returncode == 0 and proc.stdout == expected + "\n"
                ok = ok and instructions_of(proc.stderr) is not None
                print("%-4s %-8s %-6s %s" % ("ok" if ok else "FAIL", TARGET_NAMES[target], name,
                                             proc.stdout.rstrip("\n")))
                if not ok:
                    failures += 1
                    print("  expected %r, status %d\n  %s" % (expected, proc.returncode,
                                                             proc.stderr.strip()))
        # The helper programs of the extra rows, with small counts.
        extras = [
            ("paced", {"LOOPS": 1000}, "", []),
            ("hello", {}, "hello\n", []),
            ("big_heap", {}, "hello\n", []),
            ("spawn", {"SPAWNS": 3}, "spawned children\n", ["spawn_child"]),
            ("small_writes", {"WRITES": 1000}, "wrote small pieces\n", []),
        ]
        for name, params, expected, aux in extras:
            for helper in [name] + aux:
                with open(os.path.join(HERE, "zr32", helper + ".s")) as f:
                    source = with_parameters(f.read(), params if helper == name else {})
                src = os.path.join(tmp, helper + ".s")
                with open(src, "w") as f:
                    f.write(source)
                assemble(asm, src, os.path.join(tmp, helper + ".zre"))
            proc = subprocess.run(
                [virari, "--turbo", name + ".zre"], cwd=tmp, capture_output=True, text=True,
                timeout=60
            )
            ok = proc.returncode == 0 and proc.stdout == expected
            print("%-4s %-8s %-6s %r" % ("ok" if ok else "FAIL", "ZR-32", name, proc.stdout))
            if not ok:
                failures += 1
                print("  status %d\n  %s" % (proc.returncode, proc.stderr.strip()))
        failures += smoke_peers(tmp)
    if failures:
        fail("%d smoke check(s) failed" % failures)
    print("bench smoke: all guests print the right lines")


# ----------------------------------------------------------------------------------------------
# Peers: other ways of running the same algorithms, in the same rounds as the native runs
#
# qemu-user runs the C of bench/native/ built for riscv64 (statically, with the native flags) and
# translates it with its JIT; Lua 5.4 and LuaJIT with its JIT off interpret our Lua ports of fib
# and sieve (bench/lua/).  Each is measured like the guests: process CPU time, output checked.

PEERS = ["qemu", "lua54", "luajit"]
PEER_NAMES = {"qemu": "qemu-riscv64", "lua54": "Lua 5.4", "luajit": "LuaJIT -joff"}
PEER_BENCHMARKS = {"qemu": BENCHMARKS, "lua54": ["fib", "sieve"], "luajit": ["fib", "sieve"]}
# The programs each peer needs, and the Debian packages that bring them (`make bench-peers`).
PEER_TOOLS = {
    "qemu": {"qemu-riscv64": "qemu-user", "riscv64-linux-gnu-gcc": "gcc-riscv64-linux-gnu"},
    "lua54": {"lua5.4": "lua5.4"},
    "luajit": {"luajit": "luajit"},
}
# What each peer runs, for the report.
PEER_RUNS = {
    "qemu": "qemu-riscv64 runs bench/native/*.c built by riscv64-linux-gnu-gcc with the native "
            "flags and -static",
    "lua54": "Lua 5.4 runs bench/lua/*.lua (lua5.4)",
    "luajit": "LuaJIT runs them with its JIT off (luajit -joff)",
}
# The native builds' flags (BENCH_NATIVE_FLAGS in bench/CMakeLists.txt, which builds the full-size
# riscv64 ports); the smoke run builds small ones with these and -static.
NATIVE_FLAGS = ["-O2", "-fno-inline", "-fno-optimize-sibling-calls",
                "-fno-tree-loop-distribute-patterns"]


def missing_tools(peer):
    """The programs of `peer` not on PATH, each with its package: [(program, package)]."""
    return [(tool, package) for tool, package in PEER_TOOLS[peer].items()
            if not shutil.which(tool)]


def peer_command(peer, name, riscv64_program=None, params=None):
    """The command that runs benchmark `name` on `peer`: the riscv64 build under qemu-riscv64, or
    the Lua port, given the small parameters' values as arguments in the smoke run (the
    arguments follow the order of the SMOKE entry, which is the order the port reads them)."""
    if peer == "qemu":
        return [shutil.which("qemu-riscv64"), riscv64_program]
    lua = [shutil.which("lua5.4")] if peer == "lua54" else [shutil.which("luajit"), "-joff"]
    return lua + [os.path.join(HERE, "lua", name + ".lua")] + [str(v) for v in
                                                                (params or {}).values()]


def smoke_peers(tmp):
    """Every peer's port with the small parameters, its line checked; a peer whose tools are
    not installed is skipped with a note.  Returns the number of failures."""
    failures = 0
    for peer in PEERS:
        missing = missing_tools(peer)
        if missing:
            print("skip %-12s not installed: %s (make bench-peers)"
                  % (PEER_NAMES[peer], ", ".join(tool for tool, _ in missing)))
            continue
        for name in PEER_BENCHMARKS[peer]:
            params, expected = SMOKE[name]
            program = None
            if peer == "qemu":
                program = os.path.join(tmp, "riscv64_" + name)
                defines = ["-D%s=%s" % item for item in params.items()]
                proc = subprocess.run(
                    [shutil.which("riscv64-linux-gnu-gcc")] + NATIVE_FLAGS + ["-static"]
                    + defines + ["-o", program, os.path.join(HERE, "native", name + ".c")],
                    capture_output=True, text=True)
                if proc.returncode != 0:
                    fail("building %s for riscv64 failed:\n%s" % (name, proc.stderr))
            proc = subprocess.run(peer_command(peer, name, program, params),
                                  capture_output=True, text=True, timeout=60)
            ok = proc.returncode == 0 and proc.stdout == expected + "\n"
            print("%-4s %-12s %-6s %s" % ("ok" if ok else "FAIL", PEER_NAMES[peer], name,
                                          proc.stdout.rstrip("\n")))
            if not ok:
                failures += 1
                print("  expected %r, status %d\n  %s" % (expected, proc.returncode,
                                                         proc.stderr.strip()))
    return failures


def find_peers(build):
    """The peers installed, as {peer: {benchmark: command}}, and a note on each one missing."""
    peers, notes = {}, []
    for peer in PEERS:
        missing = missing_tools(peer)
        if missing:
            notes.append("%s not installed (%s: `make bench-peers`)"
                         % (PEER_NAMES[peer], ", ".join(pkg for _, pkg in missing)))
            continue
        commands = {}
        for name in PEER_BENCHMARKS[peer]:
            program = os.path.join(build, "bench", "riscv64", name)
            if peer == "qemu" and not os.path.isfile(program):
                break
            commands[name] = peer_command(peer, name, program)
        else:
            peers[peer] = commands
            continue
        notes.append("%s: the riscv64 ports are not built (reconfigure: `make bench-peers`)"
                     % PEER_NAMES[peer])
    return peers, notes


def measure_peers_round(name, peers, jobs, times, walls, peaks):
    """One round of benchmark `name` on every installed peer that runs it, `jobs` at a time side
    by side; each output checked, CPU and wall seconds and peak memory appended to times[peer],
    walls[peer], peaks[peer]."""
    todo = [peer for peer in PEERS if name in peers.get(peer, {})]
    for start in range(0, len(todo), max(jobs, 1)):
        batch = todo[start:start + max(jobs, 1)]
        runs = run_concurrent([peers[peer][name] for peer in batch])
        for peer, run in zip(batch, runs):
            check_run("%s %s" % (PEER_NAMES[peer], name), run.status, run.out, run.err,
                      EXPECTED_FULL[name])
            times.setdefault(peer, []).append(run.cpu)
            walls.setdefault(peer, []).append(run.wall)
            peaks.setdefault(peer, []).append(run.peak_kib)
    if todo:
        print("  %-6s peers (CPU s): %s" % (name, ", ".join(
            "%s %.3f" % (PEER_NAMES[peer], times[peer][-1]) for peer in todo)), flush=True)


def ratios_to_native(results, key):
    """{benchmark: median CPU seconds of `key` (an engine or a peer) / the native median} for
    the benchmarks it ran."""
    return {name: statistics.median(r["times"][key]) / statistics.median(r["times"]["native"])
            for name, r in results.items() if r["times"].get(key)}


def peers_report(results, peers, notes):
    """The side-by-side table: per benchmark the median CPU seconds of each way of running it and
    its ratio to the native median of the same run (the guests' figures repeated beside the
    peers'), then a line on each peer missing.  Only the notes when no peer is installed."""
    if not peers:
        return "".join("\nNot measured: %s.\n" % note for note in notes)
    columns = [("native", "native")] + [(t, TARGET_NAMES[t]) for t in TARGETS] + [
        (p, PEER_NAMES[p]) for p in PEERS if p in peers]
    lines = ["", "Side by side: host CPU s (median) and ratio to native in the same rounds", "",
             "| benchmark | " + " | ".join(label for _, label in columns) + " |",
             "|---|" + "---:|" * len(columns)]
    for name, r in results.items():
        native = statistics.median(r["times"]["native"])
        cells = ["%.3f s" % native]
        for key, _ in columns[1:]:
            if r["times"].get(key):
                t = statistics.median(r["times"][key])
                cells.append("%s (%.2f s)" % (fmt_ratio(t / native), t))
            else:
                cells.append("—")
        lines.append("| %s | %s |" % (name, " | ".join(cells)))
    # Each column's median ratio, and the benchmarks where ZR-32 beats qemu-user's JIT.
    medians = []
    for key, label in columns[1:]:
        ratios = ratios_to_native(results, key)
        if ratios:
            medians.append("%s %s%s" % (label, fmt_ratio(statistics.median(ratios.values())),
                                        "" if len(ratios) == len(results)
                                        else " (%s)" % ", ".join(ratios)))
    if medians:
        lines.append("")
        lines.append("Median ratios: %s." % ", ".join(medians))
    if "qemu" in peers and results:
        ahead = [name for name, r in results.items()
                 if statistics.median(r["times"]["zr32"]) < statistics.median(r["times"]["qemu"])]
        lines.append("ZR-32 faster than qemu-riscv64 on %d of %d: %s."
                     % (len(ahead), len(results), ", ".join(ahead) or "none"))
    lines += ["", "Peak resident memory of each (the highest of the rounds)", "",
              "| benchmark | " + " | ".join(label for _, label in columns) + " |",
              "|---|" + "---:|" * len(columns)]
    for name, r in results.items():
        lines.append("| %s | %s |" % (name, " | ".join(
            fmt_peak(peak_of(r["peaks"].get(key, []))) for key, _ in columns)))
    if peers:
        lines.append("")
        lines.append("Peers: %s." % "; ".join(PEER_RUNS[p] for p in PEERS if p in peers))
    for note in notes:
        lines.append("")
        lines.append("Not measured: %s." % note)
    return "\n".join(lines) + "\n"


# ----------------------------------------------------------------------------------------------
# Full run


class Budget:
    """Wall-clock budget of the whole run, so that it ends in bounded time on a small machine."""

    def __init__(self, seconds):
        self.deadline = time.perf_counter() + seconds

    def left(self):
        return self.deadline - time.perf_counter()


def measure_benchmarks(names, paths, reps, budget, reserve, jobs, peers=None):
    """For each benchmark: rounds of native, ZR-32 and TUQ-VM32 runs, alternating, each output
    checked.  Times are the host CPU seconds (user + system) of each process, which other load
    on the machine disturbs far less than wall time; wall times and peak memory are kept beside
    them."""
    results = {}
    for index, name in enumerate(names):
        expected = EXPECTED_FULL[name]
        times = {"native": [], "zr32": [], "vm32": []}  # host CPU seconds (user + system)
        walls = {"native": [], "zr32": [], "vm32": []}
        peaks = {"native": [], "zr32": [], "vm32": []}  # peak resident KiB

        def record(key, what, run):
            check_run(what, run.status, run.out, run.err, expected)
            times[key].append(run.cpu)
            walls[key].append(run.wall)
            peaks[key].append(run.peak_kib)

        icounts = {}
        rounds = 0
        # Share what is left fairly among this and the benchmarks still to come.
        share = (budget.left() - reserve) / (len(names) - index)
        bench_start = time.perf_counter()
        while True:
            round_start = time.perf_counter()
            record("native", "native " + name, run_measured([paths["native"][name]]))
            # The two guests run side by side when the machine has a core for each.
            cmds = [[paths["virari"], "--turbo", "--stats", paths[t][name]] for t in TARGETS]
            if jobs >= 2:
                runs = run_concurrent(cmds)
            else:
                runs = [run_measured(cmd) for cmd in cmds]
            for target, run in zip(TARGETS, runs):
                record(target, "%s %s" % (TARGET_NAMES[target], name), run)
                icounts[target] = instructions_of(run.err)
            rounds += 1
            print(
                "  %-6s round %d (CPU s): native %.3f, ZR-32 %.3f, TUQ-VM32 %.3f"
                % (name, rounds, times["native"][-1], times["zr32"][-1], times["vm32"][-1]),
                flush=True,
            )
            # The peers installed ({} for none) run in the same round, after the guests.
            measure_peers_round(name, peers or {}, jobs, times, walls, peaks)
            now = time.perf_counter()
            round_time = now - round_start
            if rounds >= reps or (now - bench_start) + round_time > share:
                break
        results[name] = {"times": times, "walls": walls, "peaks": peaks, "icounts": icounts,
                         "rounds": rounds}
    return results


def measure_paced(paths, runs=3):
    """Median wall and CPU seconds of the paced run, and its peak memory (KiB)."""
    rows = []
    for _ in range(runs):
        run = run_measured([paths["virari"], "--stats", paths["paced"]])
        if run.status != 0:
            fail("paced run exited with %d: %s" % (run.status, run.err))
        if "25000000 cycles = 1.000 s at 25.0 MHz" not in run.err:
            fail("paced run did not spend 25,000,000 cycles: " + run.err)
        rows.append(run)
    return (statistics.median(r.wall for r in rows), statistics.median(r.cpu for r in rows),
            peak_of(r.peak_kib for r in rows))


# The cost of --profile: fib and sieve on both machines, each profiled (callgrind format) and
# not; smaller parameters, which keep the profiled runs short where there is no translator.
PROFILE_PARAMS = {"fib": {"FIB_N": 30}, "sieve": {"SIEVE_REPS": 10}}


def measure_profiling(paths, asm, runs=3):
    """Per machine and program, the median CPU seconds of the translated run and of the same
    run with --profile, and their ratio."""
    rows = []
    with tempfile.TemporaryDirectory(prefix="virari-bench-profile-") as tmp:
        for target in TARGETS:
            for name, params in PROFILE_PARAMS.items():
                zre = assemble_with_parameters(asm, target, name, params, tmp)
                cpu = {}
                for key, options in (("plain", []), ("profiled", ["--profile", zre + ".out"])):
                    times = []
                    for _ in range(runs):
                        run = run_measured([paths["virari"], "--turbo"] + options + [zre])
                        if run.status != 0:
                            fail("%s %s %s exited with %d" % (key, target, name, run.status))
                        times.append(run.cpu)
                    cpu[key] = statistics.median(times)
                rows.append((TARGET_NAMES[target], name, cpu["plain"], cpu["profiled"]))
    return rows


def measure_startup(paths, runs):
    """Median wall seconds of /bin/true, hello and the 1 GiB heap program, and the peak memory
    (KiB) of each from one more run (through the launcher, which would add to the times)."""
    true_path = shutil.which("true") or "/bin/true"
    cmds = [[true_path], [paths["virari"], paths["hello"]], [paths["virari"], paths["big_heap"]]]
    samples = [[], [], []]
    for _ in range(runs):
        for cmd, times in zip(cmds, samples):
            times.append(spawn_time(cmd))
    return [statistics.median(times) for times in samples], [run_measured(cmd).peak_kib
                                                             for cmd in cmds]


def measure_spawns(paths, spawns):
    """Children per second of wall time, and the peak memory (KiB) of the parent, whose
    children all run in its process."""
    cwd = os.path.dirname(paths["spawn"])
    run = run_measured([paths["virari"], "--turbo", paths["spawn"]], cwd=cwd)
    if run.status != 0 or run.out != "spawned children\n":
        fail("spawn benchmark failed (status %d): %s%s" % (run.status, run.out, run.err))
    return spawns / run.wall, run.peak_kib


def measure_small_writes(paths, runs=3):
    """Nanoseconds per SYS_WRITE of a small piece to a file (the guest's own instructions
    included): what keeping guest file data safe from signals costs a guest that writes many
    small pieces.  Host CPU time (user + system), median of `runs`, in a scratch folder; and
    the peak memory (KiB)."""
    with open(os.path.join(HERE, "zr32", "small_writes.s")) as f:
        writes = int(re.search(r"^\s*\.equ\s+WRITES\s*,\s*(\d+)", f.read(), re.M).group(1))
    rows = []
    with tempfile.TemporaryDirectory(prefix="virari-bench-writes-") as tmp:
        for _ in range(runs):
            run = run_measured([paths["virari"], "--turbo", paths["small_writes"]], cwd=tmp)
            if run.status != 0 or run.out != "wrote small pieces\n":
                fail("small-writes benchmark failed (status %d): %s%s"
                     % (run.status, run.out, run.err))
            rows.append(run)
    return (writes, 1e9 * statistics.median(r.cpu for r in rows) / writes,
            peak_of(r.peak_kib for r in rows))


def spawn_count(paths):
    with open(os.path.join(HERE, "zr32", "spawn.s")) as f:
        match = re.search(r"^\s*\.equ\s+SPAWNS\s*,\s*(\d+)", f.read(), re.M)
    return int(match.group(1))


# TCP echo: the example echo server, a port given as its argument, answered on 127.0.0.1.
ECHO_BYTES = 64 * 1024 * 1024
ECHO_CHUNK = 64 * 1024


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def measure_echo(paths):
    """Bytes per second echoed by examples/echo_server (a ZR-32 guest, --turbo) to one client
    that streams, and the server's peak memory (KiB).  Returns (rate, None, peak), or (None,
    why there is no figure, peak)."""
    server = paths.get("echo_server")
    if not server:
        return None, "examples/echo_server not built", None
    port = free_port()
    cmd, read_end, pass_fds = with_peak_report([paths["virari"], "--turbo", server, str(port)])
    proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            pass_fds=pass_fds)
    for fd in pass_fds:
        os.close(fd)
    try:
        rate, why = stream_echo(proc, port)
    finally:
        proc.terminate()  # the launcher passes it on to the server and reports when it ended
        proc.wait()
    return rate, why, read_peak(read_end)


def stream_echo(proc, port):
    """One thread sends ECHO_BYTES to the server on `port` while this one reads the echo back.
    Returns (rate, None), or (None, why there is no figure)."""
    try:
        conn = None
        for _ in range(100):
            try:
                conn = socket.create_connection(("127.0.0.1", port), timeout=30)
                break
            except OSError:
                if proc.poll() is not None:
                    return None, "echo server exited with %d" % proc.returncode
                time.sleep(0.05)
        if conn is None:
            return None, "echo server did not listen on 127.0.0.1:%d" % port
        with conn:
            block = bytes(i & 255 for i in range(ECHO_CHUNK))
            sent_ok = []

            def send_all():
                try:
                    for _ in range(ECHO_BYTES // ECHO_CHUNK):
                        conn.sendall(block)
                    sent_ok.append(True)
                except OSError:
                    pass

            sender = threading.Thread(target=send_all)
            start = time.perf_counter()
            sender.start()
            received = 0
            while received < ECHO_BYTES:
                data = conn.recv(1 << 20)
                if not data:
                    break
                received += len(data)
            elapsed = time.perf_counter() - start
            sender.join()
        if received < ECHO_BYTES or not sent_ok:
            return None, "echo server returned %d of %d bytes" % (received, ECHO_BYTES)
        return received / elapsed, None
    except OSError as e:
        return None, "echo failed: %s" % e


# ----------------------------------------------------------------------------------------------
# Reports


def fmt_ratio(r):
    return "%.1f×" % r


def fmt_peak(kib):
    return "—" if kib is None else "%.1f MiB" % (kib / 1024)


def build_report(machine, results, extras):
    lines = []
    lines.append("Machine: %s" % machine)
    lines.append("")
    lines.append(
        "| benchmark | machine | guest instructions | host CPU s (median) | wall s "
        "| guest instr/s | native CPU s | ratio to native | ratio to beat | peak RSS "
        "| native peak RSS |"
    )
    lines.append("|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    ratios = {t: {} for t in TARGETS}
    for name, r in results.items():
        native = statistics.median(r["times"]["native"])
        for target in TARGETS:
            t = statistics.median(r["times"][target])
            wall = statistics.median(r["walls"][target])
            icount = r["icounts"][target] or 0
            ratio = t / native
            ratios[target][name] = ratio
            goal = min(REFERENCE["libriscv"][name], REFERENCE["wasm3"][name])
            goal_text = "< %s" % fmt_ratio(goal) if target == "zr32" else ""
            lines.append(
                "| %s | %s | %s | %.3f | %.3f | %.0f M | %.3f | %s | %s | %s | %s |"
                % (name, TARGET_NAMES[target], "{:,}".format(icount), t, wall,
                   icount / t / 1e6, native, fmt_ratio(ratio), goal_text,
                   fmt_peak(peak_of(r["peaks"][target])), fmt_peak(peak_of(r["peaks"]["native"])))
            )
    medians = {t: statistics.median(ratios[t].values()) if results else 0 for t in TARGETS}
    lines.append("")
    lines.append(
        "Median ratio to native: ZR-32 %s (target ≤ %s), TUQ-VM32 %s (target ≤ %s). "
        "Runs per benchmark: %s."
        % (fmt_ratio(medians["zr32"]), fmt_ratio(ZR32_MEDIAN_TARGET), fmt_ratio(medians["vm32"]),
           fmt_ratio(VM32_MEDIAN_TARGET),
           ", ".join("%s %d" % (n, r["rounds"]) for n, r in results.items()))
    )
    lines.append("")
    lines.append("| row | measured | peak RSS | target |")
    lines.append("|---|---|---:|---|")
    for row in extras:
        lines.append("| %s | %s | %s | %s |" % row)
    return "\n".join(lines) + "\n", ratios, medians


def svg_chart(ratios):
    """A horizontal bar chart of the ratios to native, log scale: per benchmark a bar for each
    engine and each peer measured (ratios: {engine or peer: {benchmark: ratio}}), with the two
    reference interpreters' ratios as ticks."""
    import math

    names = list(ratios["zr32"])
    series = [key for key in TARGETS + PEERS if ratios.get(key)]
    width, left, right, top, bar, gap = 720, 80, 30, 40, 14, 14
    group = len(series) * bar + gap
    colours = {"zr32": "#3b6ea8", "vm32": "#d08a2c", "qemu": "#4f9a5b", "lua54": "#8a63b8",
               "luajit": "#c0587e"}
    labels = dict(TARGET_NAMES, **PEER_NAMES)
    items = [(labels[key], colours[key], "rect") for key in series] + [
        ("libriscv (reference)", "#444", "line"), ("wasm3 (reference)", "#a33", "line")]
    # The legend in rows that fit the width.
    legend, lx = [[]], left
    for item in items:
        step = 30 + 7 * len(item[0])
        if legend[-1] and lx + step > width - right:
            legend.append([])
            lx = left
        legend[-1].append((lx,) + item)
        lx += step
    height = top + group * len(names) + 30 + 20 * len(legend)
    lo, hi = 0.5, 100.0
    top_ratio = max(max(v.values(), default=1) for v in ratios.values())
    while top_ratio > hi:
        hi *= 10

    def x(v):
        v = min(max(v, lo), hi)
        return left + (width - left - right) * (math.log10(v) - math.log10(lo)) / (
            math.log10(hi) - math.log10(lo))

    out = [
        '<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" '
        'font-family="sans-serif" font-size="12">' % (width, height),
        '<rect width="100%" height="100%" fill="white"/>',
        '<text x="%d" y="20" font-size="14">Host time as a multiple of native gcc -O2 '
        '(log scale, lower is better)</text>' % left,
    ]
    ticks = [t for t in (0.5, 1, 2, 5, 10, 20, 50, 100, 200, 500, 1000) if lo <= t <= hi]
    bottom = top + group * len(names)
    for t in ticks:
        out.append('<line x1="%.1f" y1="%d" x2="%.1f" y2="%d" stroke="#ddd"/>'
                   % (x(t), top - 5, x(t), bottom))
        out.append('<text x="%.1f" y="%d" text-anchor="middle">%g×</text>' % (x(t), bottom + 15, t))
    for i, name in enumerate(names):
        y0 = top + i * group
        out.append('<text x="%d" y="%d" text-anchor="end">%s</text>' % (left - 8, y0 + bar + 4, name))
        for j, key in enumerate(series):
            v = ratios[key].get(name)
            if v is None:
                continue  # a peer without a port of this benchmark
            y = y0 + j * bar
            out.append('<rect x="%d" y="%d" width="%.1f" height="%d" fill="%s"/>'
                       % (left, y, max(x(v) - left, 1), bar - 2, colours[key]))
            out.append('<text x="%.1f" y="%d">%.1f×</text>' % (x(v) + 4, y + bar - 4, v))
        for ref, mark in (("libriscv", "#444"), ("wasm3", "#a33")):
            rx = x(REFERENCE[ref][name])
            out.append('<line x1="%.1f" y1="%d" x2="%.1f" y2="%d" stroke="%s" stroke-width="2" '
                       'stroke-dasharray="3,2"/>'
                       % (rx, y0 - 2, rx, y0 + len(series) * bar, mark))
    for row, entries in enumerate(legend):
        legend_y = bottom + 35 + 20 * row
        for lx, label, colour, kind in entries:
            if kind == "rect":
                out.append('<rect x="%d" y="%d" width="12" height="12" fill="%s"/>'
                           % (lx, legend_y - 10, colour))
            else:
                out.append('<line x1="%d" y1="%d" x2="%d" y2="%d" stroke="%s" stroke-width="2" '
                           'stroke-dasharray="3,2"/>'
                           % (lx + 6, legend_y - 12, lx + 6, legend_y + 2, colour))
            out.append('<text x="%d" y="%d">%s</text>' % (lx + 16, legend_y, label))
    out.append("</svg>")
    return "\n".join(out) + "\n"


def first_line(cmd):
    try:
        out = subprocess.run(cmd, capture_output=True, text=True).stdout
    except OSError:
        return None
    return out.splitlines()[0] if out else None


def machine_description(build_dir):
    model, mhz = "unknown CPU", None
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name") and model == "unknown CPU":
                    model = line.split(":", 1)[1].strip()
                elif line.startswith("cpu MHz") and mhz is None:
                    mhz = float(line.split(":", 1)[1])
    except (OSError, ValueError):
        pass
    cxx, build_type = None, None
    try:
        with open(os.path.join(build_dir, "CMakeCache.txt")) as f:
            for line in f:
                if line.startswith("CMAKE_CXX_COMPILER:"):
                    cxx = line.split("=", 1)[1].strip()
                elif line.startswith("CMAKE_BUILD_TYPE:"):
                    build_type = line.split("=", 1)[1].strip()
    except OSError:
        pass
    runner = first_line([cxx, "--version"]) if cxx else None
    return "%d CPUs (nproc), %s%s; virari built by %s (%s); natives built by %s" % (
        os.cpu_count(), model, " at %.0f MHz" % mhz if mhz else "",
        runner or "an unknown compiler", build_type or "unknown build type",
        first_line(["gcc", "--version"]) or "gcc (not found)")


def full(args):
    build = os.path.abspath(args.build_dir)
    virari = args.virari and os.path.abspath(args.virari) or find_file(build, "virari")
    if not virari:
        fail("no virari binary under %s (build first)" % build)
    paths = {"virari": virari, "native": {}, "zr32": {}, "vm32": {}}
    for name in BENCHMARKS:
        paths["native"][name] = os.path.join(build, "bench", "native", name)
        for target in TARGETS:
            paths[target][name] = os.path.join(build, "bench", target, name + ".zre")
    for helper in ("paced", "hello", "big_heap", "spawn", "spawn_child", "small_writes"):
        paths[helper] = os.path.join(build, "bench", "zr32", helper + ".zre")
    paths["peak_rss"] = os.path.join(build, "bench", "peak_rss")
    echo = os.path.join(build, "examples", "echo_server.zre")
    if os.path.isfile(echo):
        paths["echo_server"] = echo
    for key, value in paths.items():
        for p in value.values() if isinstance(value, dict) else [value]:
            if not os.path.isfile(p):
                fail("missing %s (did the build finish?)" % p)

    global PEAK_RSS
    PEAK_RSS = paths["peak_rss"]
    machine = machine_description(build)
    print("bench: %s" % machine, flush=True)
    peers, peer_notes = find_peers(build) if args.peers else ({}, ["peers skipped (--no-peers)"])
    for note in peer_notes:
        print("bench: %s" % note, flush=True)
    load_at_start = os.getloadavg()[0]
    budget = Budget(args.budget)
    started = time.perf_counter()

    names = BENCHMARKS if args.only is None else [n for n in args.only.split(",") if n]
    for name in names:
        if name not in BENCHMARKS:
            fail("no benchmark %r" % name)
    results = measure_benchmarks(names, paths, args.reps, budget, reserve=60, jobs=args.jobs,
                                 peers=peers)

    extras = []
    wall, cpu, peak = measure_paced(paths)
    extras.append((
        "paced: 25,000,000 cycles at 25 MHz (median of 3)",
        "wall %.3f s, CPU %.1f %% of it" % (wall, 100 * cpu / wall), fmt_peak(peak),
        "1.000 s ± 1 %, CPU < 10 %",
    ))
    print("  paced: wall %.3f s, cpu %.3f s" % (wall, cpu), flush=True)

    (t_true, t_hello, t_big), (m_true, m_hello, m_big) = measure_startup(paths,
                                                                         args.startup_runs)
    extras.append((
        "start-up: hello vs /bin/true (median of %d)" % args.startup_runs,
        "%.2f ms vs %.2f ms = %.2f×" % (1e3 * t_hello, 1e3 * t_true, t_hello / t_true),
        "%s vs %s" % (fmt_peak(m_hello), fmt_peak(m_true)), "≤ 2×",
    ))
    extras.append((
        "load with a 1 GiB heap vs default heap",
        "%.2f ms vs %.2f ms = %.2f×" % (1e3 * t_big, 1e3 * t_hello, t_big / t_hello),
        fmt_peak(m_big), "as fast (≈ 1×)",
    ))
    print("  start-up: true %.2f ms, hello %.2f ms, 1 GiB heap %.2f ms"
          % (1e3 * t_true, 1e3 * t_hello, 1e3 * t_big), flush=True)

    spawns = spawn_count(paths)
    rate, peak = measure_spawns(paths, spawns)
    extras.append(("spawns per second (%d trivial children)" % spawns, "%.0f /s" % rate,
                   fmt_peak(peak), "≥ 5,000 /s"))
    print("  spawns: %.0f /s" % rate, flush=True)

    writes, ns, peak = measure_small_writes(paths)
    extras.append(("small file writes: %d SYS_WRITEs of 16 bytes, then close (median of 3)"
                   % writes, "%.0f ns of host CPU per write" % ns, fmt_peak(peak), ""))
    print("  small writes: %.0f ns per write" % ns, flush=True)

    echo_rate, why, peak = measure_echo(paths)
    extras.append((
        "TCP echo over 127.0.0.1 (%d MiB streamed through examples/echo_server)"
        % (ECHO_BYTES >> 20),
        "%.1f MiB/s" % (echo_rate / (1 << 20)) if echo_rate else "skipped: " + why,
        fmt_peak(peak), "",
    ))
    print("  echo: %s" % ("%.1f MiB/s" % (echo_rate / (1 << 20)) if echo_rate else why),
          flush=True)

    asm = find_file(build, "virari-asm")
    if asm:
        rows = measure_profiling(paths, asm)
        extras.append((
            "--profile vs the translated run, CPU (fib %d, sieve %d reps; median of 3)"
            % (PROFILE_PARAMS["fib"]["FIB_N"], PROFILE_PARAMS["sieve"]["SIEVE_REPS"]),
            ", ".join("%s %s %.0f×" % (t, n, p / max(c, 1e-3)) for t, n, c, p in rows), "",
            "≤ 3×",
        ))
        print("  profiling: " + ", ".join("%s %s %.3f s vs %.3f s" % r for r in rows),
              flush=True)

    report, ratios, medians = build_report(machine, results, extras)
    report += peers_report(results, peers, peer_notes)
    total = time.perf_counter() - started
    report += "\nWhole run: %.0f s; load average %.1f at the start, %.1f at the end.\n" % (
        total, load_at_start, os.getloadavg()[0])
    os.makedirs(OUT_DIR, exist_ok=True)
    with open(os.path.join(OUT_DIR, "results.md"), "w") as f:
        f.write(report)
    with open(os.path.join(OUT_DIR, "ratios.svg"), "w") as f:
        f.write(svg_chart(dict(ratios, **{p: ratios_to_native(results, p) for p in peers})))
    print()
    print(report)
    print("bench: wrote %s and %s" % (os.path.join(OUT_DIR, "results.md"),
                                      os.path.join(OUT_DIR, "ratios.svg")))


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build-dir", default="build", help="the CMake build directory")
    parser.add_argument("--virari", help="the runner (default: BUILD/virari)")
    parser.add_argument("--asm", help="the assembler, for --smoke (default: found under BUILD)")
    parser.add_argument("--smoke", action="store_true",
                        help="assemble every guest with small parameters and check its line")
    parser.add_argument("--reps", type=int, default=3, help="rounds per benchmark at most")
    parser.add_argument("--budget", type=float, default=540,
                        help="seconds the whole run may take (fewer rounds when short)")
    parser.add_argument("--startup-runs", type=int, default=200)
    parser.add_argument("--only", help="comma-separated benchmarks to run (default: all five)")
    parser.add_argument("--jobs", type=int, default=min(2, os.cpu_count() or 1),
                        help="2: run the ZR-32 and TUQ-VM32 guests of a round side by side")
    parser.add_argument("--no-peers", dest="peers", action="store_false",
                        help="leave out the qemu-user, Lua 5.4 and LuaJIT rows")
    args = parser.parse_args()
    if args.smoke:
        smoke(args)
    else:
        full(args)


if __name__ == "__main__":
    main()
