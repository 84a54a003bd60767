#!/usr/bin/env python3
"""The aarch64 translators measured under qemu-aarch64 (no ARM hardware needed), for the
"aarch64" section of docs/performance.md.

    python3 bench/aarch64.py --build-dir build --aarch64-dir build-aarch64

Speed: each benchmark of both machines run by the aarch64 build under qemu-aarch64 with --turbo
(as make bench runs them: ZR-32 unpaced), translated and with --interpret, the best of a few runs
each (the runner's own host time, --stats); both run under the same emulation, so their ratio is
meaningful where the absolute times are not.

Host instructions per guest instruction: each benchmark run by the aarch64 build under
qemu-aarch64, with qemu logging every block of host code it translates (-d in_asm: its
instructions) and every block it runs (-d exec, nochain: one line each time), and by the x86-64
build under valgrind's lackey, which counts the instructions it runs (--smc-check=all: the code
cache is rewritten through its other view; qemu-x86_64 would not see that, as x86 code needs no
word of it).  The instructions run at two sizes of the same benchmark, less each other,
over the guest instructions the runner counted at the two sizes, less each other: start-up,
loading and whatever else does not grow with the work cancel out.  The programs are assembled
by the x86-64 build's virari-asm.
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import run as bench  # noqa: E402

QEMU_A64 = ["qemu-aarch64", "-L", "/usr/aarch64-linux-gnu"]
LACKEY = ["valgrind", "--tool=lackey", "--smc-check=all", "--trace-mem=yes"]

# Parameters for the speed rows: long enough for the translated run to dwarf start-up under
# emulation, short enough that the interpreted run takes seconds.
SPEED = {
    "fib": {"FIB_N": 30},
    "sieve": {"SIEVE_LIMIT": 100000, "SIEVE_REPS": 10},
    "crc32": {"CRC_BUF_SIZE": 16384, "CRC_REPS": 16},
    "matmul": {"MM_N": 64, "MM_REPS": 4},
    "memops": {"MEM_BUF_SIZE": 262144, "MEM_REPS": 20},
}
# The two sizes of each benchmark the instruction counts are taken at.
COUNT = {
    "fib": ({"FIB_N": 16}, {"FIB_N": 18}),
    "sieve": ({"SIEVE_LIMIT": 4000, "SIEVE_REPS": 1}, {"SIEVE_LIMIT": 4000, "SIEVE_REPS": 3}),
    "crc32": ({"CRC_BUF_SIZE": 1024, "CRC_REPS": 1}, {"CRC_BUF_SIZE": 1024, "CRC_REPS": 3}),
    "matmul": ({"MM_N": 12, "MM_REPS": 2}, {"MM_N": 12, "MM_REPS": 6}),
    "memops": ({"MEM_BUF_SIZE": 16384, "MEM_REPS": 4}, {"MEM_BUF_SIZE": 16384, "MEM_REPS": 12}),
}

HOST_TIME_RE = re.compile(r"host (\d+\.\d+) s")


def run_stats(command):
    """(stdout, guest instructions, host seconds) of one run with --stats."""
    proc = subprocess.run(command, capture_output=True, text=True, timeout=3600)
    if proc.returncode != 0:
        bench.fail("%s ended with %d:\n%s" % (" ".join(command), proc.returncode, proc.stderr))
    stats = bench.STATS_RE.search(proc.stderr)
    seconds = HOST_TIME_RE.search(proc.stderr)
    if not stats or not seconds:
        bench.fail("no --stats line from %s:\n%s" % (" ".join(command), proc.stderr))
    return proc.stdout, int(stats.group(2)), float(seconds.group(1))


def logged_run(command):
    """Runs command with a log written to a pipe (the arguments with a %d name its descriptor);
    yields the log's lines, then (pid, stderr)."""
    log_read, log_write = os.pipe()
    full = [arg % log_write if "%d" in arg else arg for arg in command]
    proc = subprocess.Popen(full, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                            pass_fds=(log_write,))
    os.close(log_write)
    with os.fdopen(log_read, "rb") as log:
        yield from log
    stderr = proc.stderr.read().decode(errors="replace")
    if proc.wait() != 0:
        bench.fail("%s failed:\n%s" % (" ".join(full), stderr))
    yield proc.pid, stderr


def in_cache(counts, span, stderr):
    """(instructions run at addresses in the code cache, guest instructions)."""
    stats = bench.STATS_RE.search(stderr)
    if not stats or not span:
        bench.fail("no --stats line or no code cache:\n" + stderr)
    low, high = span
    return sum(n for at, n in counts.items() if low <= at < high), int(stats.group(2))


# The code cache's executable view: the one shared read+execute mapping the runner makes.
LACKEY_MMAP_RE = re.compile(rb"sys_mmap \( 0x0, (\d+), 5, 1, .*Success\((0x[0-9a-f]+)\)")
QEMU_MMAP_RE = re.compile(rb"mmap\(NULL,(\d+),PROT_EXEC\|PROT_READ,MAP_SHARED,.*= (0x[0-9a-f]+)")


def lackey_instructions(command):
    """Host instructions run in the code cache, and guest instructions, under lackey."""
    counts, span = {}, None
    for line in logged_run(LACKEY + ["--log-fd=%d", "--trace-syscalls=yes"] + command):
        if isinstance(line, tuple):
            return in_cache(counts, span, line[1])
        if line.startswith(b"I "):
            at = int(line[3:line.index(b",")], 16)
            counts[at] = counts.get(at, 0) + 1
        elif line.startswith(b"SYSCALL") and b"sys_mmap" in line:
            m = LACKEY_MMAP_RE.search(line)
            if m:
                span = (int(m.group(2), 16), int(m.group(2), 16) + int(m.group(1)))
    raise AssertionError("unreachable")


def qemu_instructions(command):
    """Host instructions run in the code cache, and guest instructions, under qemu's logs."""
    sizes = {}  # block address -> instructions, as last translated
    counts = {}  # block address -> instructions run there
    block, count, span = None, 0, None
    for raw in logged_run(QEMU_A64 + ["-d", "in_asm,exec,nochain,strace", "-D", "/dev/fd/%d"] + command):
        if isinstance(raw, tuple):
            return in_cache(counts, span, raw[1])
        if raw.startswith(b"Trace "):
            pc = int(raw.split(b"[", 1)[1].split(b"/", 2)[1], 16)
            counts[pc] = counts.get(pc, 0) + sizes.get(pc, 0)
        elif raw.startswith(b"0x"):
            if block is None:
                block = int(raw.split(b":", 1)[0], 16)
            count += 1
        elif raw.startswith(b"IN:") or not raw.strip():
            if block is not None:
                sizes[block] = count
            block, count = None, 0
        elif b"mmap(NULL" in raw:
            m = QEMU_MMAP_RE.search(raw)
            if m:
                span = (int(m.group(2), 16), int(m.group(2), 16) + int(m.group(1)))
    raise AssertionError("unreachable")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build-dir", default="build", help="the x86-64 build")
    parser.add_argument("--aarch64-dir", default="build-aarch64", help="the aarch64 build")
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    asm = os.path.abspath(bench.find_file(args.build_dir, "virari-asm") or "")
    a64 = os.path.join(os.path.abspath(args.aarch64_dir), "virari")
    x64 = os.path.join(os.path.abspath(args.build_dir), "virari")
    speed_rows, count_rows = [], []
    with tempfile.TemporaryDirectory() as tmp:
        for target in bench.TARGETS:
            for name in bench.BENCHMARKS:
                zre = bench.assemble_with_parameters(asm, target, name, SPEED[name], tmp)
                times = {}
                outputs = {}
                for mode, extra in (("translated", []), ("interpreted", ["--interpret"])):
                    best = None
                    for _ in range(args.runs):
                        out, guest, seconds = run_stats(QEMU_A64 + [a64, "--turbo", "--stats"] + extra + [zre])
                        best = seconds if best is None else min(best, seconds)
                        outputs[mode] = (out, guest)
                    times[mode] = best
                if outputs["translated"] != outputs["interpreted"]:
                    bench.fail("%s %s: the engines disagree" % (target, name))
                speed_rows.append((target, name, times["translated"], times["interpreted"]))
                print("speed", target, name, times, flush=True)

                per_guest = {}
                for arch, count, runner in (
                    ("aarch64", qemu_instructions, a64),
                    ("x86-64", lackey_instructions, x64),
                ):
                    figures = []
                    for params in COUNT[name]:
                        small = bench.assemble_with_parameters(asm, target, name, params, tmp)
                        figures.append(count([runner, "--turbo", "--stats", small]))
                    (h1, g1), (h2, g2) = figures
                    per_guest[arch] = (h2 - h1) / (g2 - g1)
                count_rows.append((target, name, per_guest["aarch64"], per_guest["x86-64"]))
                print("count", target, name, per_guest, flush=True)

    print()
    print("| Machine | Benchmark | translated (s) | --interpret (s) | speed-up |")
    print("|---|---|---:|---:|---:|")
    for target, name, t, i in speed_rows:
        print("| %s | %s | %.3f | %.3f | %.1f× |" % (bench.TARGET_NAMES[target], name, t, i, i / t))
    print()
    print("| Machine | Benchmark | aarch64 | x86-64 | aarch64 / x86-64 |")
    print("|---|---|---:|---:|---:|")
    for target, name, a, x in count_rows:
        print("| %s | %s | %.2f | %.2f | %.2f |" % (bench.TARGET_NAMES[target], name, a, x, a / x))


if __name__ == "__main__":
    main()
