#!/usr/bin/env python3
"""What a system call that writes no guest memory costs once much code has been translated.

Generates, for each machine, a guest that first calls ROUTINES small distinct routines once each
(so that about that many blocks are translated), then makes CALLS calls of SYS_STUB5 (answers a
constant, writes nothing), assembles it and runs it; the same guest without the calls gives the
set-up time to take off.  Prints the seconds the calls took, median of RUNS, on the default
engines and, for comparison, under --interpret.

  sys_call_cost.py --virari PATH [--virari PATH ...] --asm PATH [--calls N] [--runs N]

Before the system-call layer listed what each call wrote, the translators compared every block's
guest words after every call: 100,000 calls took about 7 s here on either machine.
"""
import argparse
import os
import statistics
import subprocess
import tempfile
import time

ROUTINES = 10000
CALLS = 100000
RUNS = 5


def zr32_source(calls):
    lines = [".target zr32", "_start:"]
    lines += [f"        CALL.L r_{i}" for i in range(ROUTINES)]
    lines += [f"        LI r6, {calls}",
              "        BEQ r6, r0, done",
              "again:  LI r1, 5",
              "        SYS",
              "        SUB r6, r6, 1",
              "        BNE r6, r0, again",
              "done:   LI r1, 0",
              "        LI r2, 0",
              "        SYS"]
    for i in range(ROUTINES):
        lines += [f"r_{i}:   ADD r7, r7, {i % 1000}", "        RET"]
    return "\n".join(lines) + "\n"


def vm32_source(calls):
    lines = [".target vm32", "_start:"]
    lines += [f"    CALL r_{i}" for i in range(ROUTINES)]
    lines += ["    PUSH count", f"    PUSH {calls}", "    STOREW",
              "    JZ done",
              "again:",
              "    PUSH 5", "    SYS 1", "    DROP",
              "    PUSH count", "    PUSH count", "    LOADW", "    PUSH 1", "    SUB",
              "    STOREW", "    JNZ again",
              "done:",
              "    PUSH 0", "    PUSH 0", "    SYS 2"]
    for i in range(ROUTINES):
        lines += [f"r_{i}:", "    ENTER 0", f"    PUSH {i}", "    DROP", "    LEAVE"]
    lines += [".data", "count: .word 0"]
    return "\n".join(lines) + "\n"


def seconds(cmd, runs):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--virari", action="append", required=True)
    ap.add_argument("--asm", required=True)
    ap.add_argument("--calls", type=int, default=CALLS)
    ap.add_argument("--runs", type=int, default=RUNS)
    args = ap.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        for machine, source, options in (("zr32", zr32_source, ["--turbo"]),
                                         ("vm32", vm32_source, [])):
            programs = {}
            for calls in (0, args.calls):
                source_path = os.path.join(tmp, f"{machine}_{calls}.s")
                with open(source_path, "w") as f:
                    f.write(source(calls))
                programs[calls] = os.path.join(tmp, f"{machine}_{calls}.zre")
                subprocess.run([args.asm, source_path, "-o", programs[calls]], check=True)
            for virari in args.virari:
                for engine in ([], ["--interpret"]):
                    command = [virari] + engine + options
                    base = seconds(command + [programs[0]], args.runs)
                    full = seconds(command + [programs[args.calls]], args.runs)
                    print(f"{machine} {' '.join([virari] + engine)}: {args.calls} calls after "
                          f"{ROUTINES} routines: {full - base:.3f} s (set-up {base:.3f} s)")


if __name__ == "__main__":
    main()
