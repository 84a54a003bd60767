#!/usr/bin/env python3
"""--max-instructions and --timeout through the real binary: the instruction limit is exact on
both machines, translated and interpreted alike (loops, calls, block instructions, faults just
before and at the limit, children sharing the budget); the time limit ends a sleeping, a
spinning and a blocked guest; either ends the run with status 124, its one line on stderr, the
statistics line and the guest's files written out."""
import concurrent.futures
import os
import re
import socket
import subprocess
import sys
import tempfile
import time

import host_run
from host_run import check, expect
from zre_files import Guests, zr32_sys as sys_call

LIMIT_STATUS = 124

# Each program runs for ever (or far longer than any limit here) unless it says otherwise.
ZR32_LOOP = """.target zr32
_start: LI r2, 0
loop:   ADD r2, r2, 1
        BNE r2, r0, loop
        HALT
"""
ZR32_CALLS = """.target zr32
_start: LI r2, 0
loop:   CALL sub
        ADD r2, r2, 1
        JMP loop
sub:    ADD r3, r3, 1
        RET
"""
# BFILL and BCOPY cost a cycle per started group of 4 bytes: many cycles, one instruction.
ZR32_BLOCKS = """.target zr32
_start: LI r2, buf
        LI r3, buf + 512
loop:   BFILL r2, r4, 500
        BCOPY r3, r2, 333
        ADD r4, r4, 1
        JMP loop
        .data
buf:    .space 1024
"""
VM32_LOOP = """.target vm32
_start: PUSH 0
loop:   PUSH 1
        ADD
        DUP
        JNZ loop
        HALT
"""
VM32_CALLS = """.target vm32
_start: CALL sub
        JMP _start
sub:    ENTER 4
        LEA -4
        PUSH 7
        STOREW
        DROP
        LEAVE
"""
VM32_BLOCKS = """.target vm32
_start: PUSH buf + 256
        PUSH buf
        BCOPY 200
        DROP
        JMP _start
        .data
buf:    .space 512
"""
PROGRAMS = {"zr32_loop": ZR32_LOOP, "zr32_calls": ZR32_CALLS, "zr32_blocks": ZR32_BLOCKS,
            "vm32_loop": VM32_LOOP, "vm32_calls": VM32_CALLS, "vm32_blocks": VM32_BLOCKS}
# Small counts, counts past the translators' warm-up that fall inside and at the ends of loop
# rounds, and one long enough for whole runs of translated code.
COUNTS = [1, 2, 3, 7, 4096, 5003, 5004, 5005, 5006, 100001, 1000003]
ENGINES = [[], ["--interpret"]]

STATS = re.compile(r"\[tuqrun\] (\S+): (ZR-32|TUQ-VM32), (\d+) instructions(?:, (\d+) cycles)?")


def run(g, argv, **options):
    """g.run with the console text as str."""
    r = g.run(argv, **options)
    r.stdout, r.stderr = r.stdout.decode("latin-1"), r.stderr.decode("latin-1")
    return r


def stats(stderr):
    """(program, instructions, cycles or None) of each statistics line, in order."""
    return [(m[1], int(m[3]), m[4] and int(m[4])) for m in STATS.finditer(stderr)]


def limit_line(n):
    return f"virari: instruction limit reached: {n} instructions\n"


def test_instruction_limit_is_exact(g):
    zres = {name: g.assemble(name, source) for name, source in PROGRAMS.items()}

    def limits_of(name):
        for n in COUNTS:
            seen = []
            for engine in ENGINES:
                r = run(g, ["--turbo", "--stats", "--max-instructions", n] + engine + [zres[name]])
                what = f"{name} {engine} --max-instructions {n}"
                check(r.returncode == LIMIT_STATUS, f"{what}: status {r.returncode}")
                check(r.stderr.startswith(limit_line(n)), f"{what}: stderr {r.stderr!r}")
                s = stats(r.stderr)
                check(len(s) == 1 and s[0][1] == n, f"{what}: statistics {s}")
                seen.append(s)
            # Same counts (cycles too) translated and interpreted.
            expect(seen[0], seen[1], f"{name} {n}: translated against interpreted")

    # The programs side by side: 132 short runs, one after another the most of the suite's time
    # under an emulator.
    with concurrent.futures.ThreadPoolExecutor(max_workers=len(PROGRAMS)) as pool:
        list(pool.map(limits_of, PROGRAMS))


def test_run_that_ends_first_is_untouched(g):
    # A run that halts at or before the limit ends as always; at the limit it is no limit.
    for target, source, count in (
            ("zr32", ".target zr32\n_start: LI r1, 5\nADD r1, r1, 1\nHALT\n", 3),
            ("vm32", ".target vm32\n_start: PUSH 5\nPOPACC\nHALT\n", 3)):
        zre = g.assemble("halts_" + target, source)
        for n in (count, count + 1, 10 ** 12):
            for engine in ENGINES:
                r = run(g, ["--stats", "--max-instructions", n] + engine + [zre])
                what = f"{target} {engine} --max-instructions {n}"
                expect((r.returncode, stats(r.stderr)[0][1]), (6 if target == "zr32" else 5,
                                                               count), what)
                check("limit" not in r.stderr, f"{what}: stderr {r.stderr!r}")


def test_fault_near_the_limit(g):
    # A loop of 3000 rounds (long enough to be translated), then a load from address 0: the
    # fault is instruction 6002 (ZR-32) or 12002 (TUQ-VM32).  Reported with a limit of that
    # many instructions or more, never with one less (the run stops before it).
    sources = {
        "zr32": ".target zr32\n_start: LI r2, 3000\nloop: SUB r2, r2, 1\nBNE r2, r0, loop\n"
                "LW r3, [r0]\nHALT\n",
        "vm32": ".target vm32\n_start: PUSH 3000\nloop: PUSH 1\nSUB\nDUP\nJNZ loop\n"
                "LOADW\nHALT\n",
    }
    fault_at = {"zr32": 6002, "vm32": 12002}
    for target, source in sources.items():
        zre = g.assemble("fault_" + target, source)
        k = fault_at[target]
        for n, status in ((k - 1, LIMIT_STATUS), (k, 139), (k + 1, 139)):
            for engine in ENGINES:
                r = run(g, ["--stats", "--max-instructions", n] + engine + [zre])
                what = f"{target} {engine} fault at {k}, limit {n}"
                check(r.returncode == status, f"{what}: status {r.returncode} {r.stderr!r}")
                check(("Segmentation fault" in r.stderr) == (status == 139),
                      f"{what}: stderr {r.stderr!r}")
                check(stats(r.stderr)[-1][1] == min(n, k), f"{what}: {stats(r.stderr)}")


def test_children_share_the_budget(g):
    # The parent runs a few instructions, spawns a child and prints "back" if it ever gets back
    # after a child the limit stopped; the child either loops for ever or halts after a loop.
    g.assemble("forever", ZR32_LOOP)
    g.assemble("forever_vm", VM32_LOOP)
    g.assemble("short", ".target zr32\n_start: LI r2, 100\nloop: SUB r2, r2, 1\n"
                        "BNE r2, r0, loop\nHALT\n")
    # A TUQ-VM32 parent that spawns, then loops for ever: what a child spent is spent for it.
    vm_parent = """.target vm32
_start: PUSH 7
        PUSH child
        PUSH 0
        SYS 3
        DROP
loop:   PUSH 1
        JNZ loop
        HALT
        .data
child:  .asciz "short.zre"
"""
    for child in ("forever.zre", "forever_vm.zre", "short.zre", None):
        if child is None:
            parent = g.assemble("vm_parent", vm_parent)
        else:
            parent = g.assemble("parent", ".target zr32\n_start:\n" + sys_call(7, "child", 0) + """
                LI r2, 0
            again:  ADD r2, r2, 1
                BNE r2, r0, again
            """ + sys_call(1, 1, "back", 5) + sys_call(0, 0) +
                                f'.data\nchild: .asciz "{child}"\nback: .ascii "back\\n"\n')
        for n in (3, 4, 5, 250, 5000, 1000003):
            for engine in ENGINES:
                r = run(g, ["--turbo", "--stats", "--max-instructions", n] + engine + [parent])
                what = f"{parent} child {child} {engine} limit {n}"
                s = stats(r.stderr)
                check(r.returncode == LIMIT_STATUS, f"{what}: status {r.returncode}")
                check(sum(x[1] for x in s) == n, f"{what}: statistics {s}")
                check(r.stderr.count("limit reached") == 1, f"{what}: stderr {r.stderr!r}")
                check("back" not in r.stdout, f"{what}: the parent went on")


def test_files_written_out_at_a_limit(g):
    # The guest writes a file, then spins: the file holds what it wrote after either limit.
    zre = g.assemble("writer", ".target zr32\n_start:\n" + sys_call(3, "name", 0x241) +
                     "MOV r9, r1\n" + sys_call(1, "r9", "text", 6) + ZR32_LOOP.split("_start:")[1] +
                     '.data\nname: .asciz "out.txt"\ntext: .ascii "kept!\\n"\n')
    for option in (["--max-instructions", 100000], ["--timeout", 0.3]):
        r = run(g, option + [zre])
        check(r.returncode == LIMIT_STATUS, f"{option}: status {r.returncode} {r.stderr!r}")
        expect(g.body("out.txt"), b"kept!\n", f"{option}: the guest's file")


def timed_run(g, argv, stdin_fd=None):
    """Runs virari with `argv` (standard input from `stdin_fd`, else empty) and times it."""
    start = time.monotonic()
    if stdin_fd is None:
        r = run(g, argv, timeout=60)
    else:
        r = subprocess.run(host_run.command(g.virari, *argv), cwd=g.dir, stdin=stdin_fd,
                           capture_output=True, timeout=60)
        r.stdout = host_run.console(r.stdout).decode("latin-1")
        r.stderr = host_run.console(r.stderr).decode("latin-1")
    return r, time.monotonic() - start


def timed_runs(g, runs):
    """timed_run of each (argv, stdin_fd) at the same time: these runs mostly wait for their
    limits, and one after another they would keep the suite waiting for the sum."""
    with concurrent.futures.ThreadPoolExecutor(max_workers=min(len(runs), 8)) as pool:
        return list(pool.map(lambda argv_fd: timed_run(g, *argv_fd), runs))


def expect_timeout(r, took, what, seconds):
    check(r.returncode == LIMIT_STATUS, f"{what}: status {r.returncode} {r.stderr!r}")
    check(f"virari: time limit reached: {seconds:g} s\n" in r.stderr, f"{what}: {r.stderr!r}")
    # Generous: emulators and Wine start slowly, but the guest would go on for ever.
    check(seconds <= took < seconds + 20, f"{what}: took {took:.2f} s")


def test_timeout_ends_sleeping_spinning_and_blocked_guests(g):
    guests = {
        "sleeps": ".target zr32\n_start:\n" + sys_call(11, 3600000) + sys_call(0, 0),
        "spins": ZR32_LOOP,
        "spins_vm": VM32_LOOP,
        "accepts": ".target zr32\n_start:\n" + sys_call(17, 1) + "MOV r9, r1\n" +
                   sys_call(19, "r9", 0) + sys_call(20, "r9", 1) + sys_call(21, "r9") +
                   sys_call(0, 0),
    }
    # A slow clock paces the ZR-32 guests with sleeps far longer than the limit.
    cases = [(name, extra) for name in guests
             for extra in ([], ["--turbo"], ["--interpret"], ["--mhz", "0.001"],
                           ["--mhz", "0.001", "--interpret"])]
    zres = {name: g.assemble(name, source) for name, source in guests.items()}
    results = timed_runs(g, [(["--stats", "--timeout", 0.5] + extra + [zres[name]], None)
                             for name, extra in cases])
    for (name, extra), (r, took) in zip(cases, results):
        expect_timeout(r, took, f"{name} {extra}", 0.5)
        check(len(stats(r.stderr)) == 1, f"{name} {extra}: statistics {r.stderr!r}")


def test_timeout_ends_blocked_reads(g):
    # A socket read from a listener on 127.0.0.1 that never sends, and a console read from a
    # pipe nobody writes to (and nobody closes).
    with socket.socket() as srv:
        srv.bind(("127.0.0.1", 0))
        srv.listen(4)  # both engines connect at once
        port = srv.getsockname()[1]
        zre = g.assemble("reads", ".target zr32\n_start:\n" + sys_call(17, 1) + "MOV r9, r1\n" +
                         sys_call(18, "r9", 0x7F000001, port) + sys_call(23, "r9", "buf", 64) +
                         sys_call(0, 0) + ".data\nbuf: .space 64\n")
        engines = ([], ["--interpret"])
        results = timed_runs(g, [(["--timeout", 1.5] + extra + [zre], None) for extra in engines])
        for extra, (r, took) in zip(engines, results):
            expect_timeout(r, took, f"socket read {extra}", 1.5)
    if host_run.WINDOWS:
        # Wine cannot look into a pipe that stands for a Unix one (PeekNamedPipe answers "not
        # supported"), so there the console row would wait for ever; Windows itself can.
        return
    zre = g.assemble("console", ".target zr32\n_start:\n" + sys_call(2, 0, "buf", 64) +
                     sys_call(0, 0) + ".data\nbuf: .space 64\n")
    r_fd, w_fd = os.pipe()
    try:
        r, took = timed_run(g, ["--timeout", 1.5, zre], stdin_fd=r_fd)
        expect_timeout(r, took, "console read", 1.5)
    finally:
        os.close(r_fd)
        os.close(w_fd)


def test_bad_values(g):
    for argv, message in (
            (["--max-instructions"], "virari: option --max-instructions needs a value\n"),
            (["--timeout"], "virari: option --timeout needs a value\n"),
            (["--max-instructions", "0", "x.zre"],
             "virari: --max-instructions needs a whole number above 0, not '0'\n"),
            (["--max-instructions", "12k", "x.zre"],
             "virari: --max-instructions needs a whole number above 0, not '12k'\n"),
            (["--timeout", "-1", "x.zre"],
             "virari: --timeout needs a number of seconds above 0, not '-1'\n"),
            (["--timeout", "soon", "x.zre"],
             "virari: --timeout needs a number of seconds above 0, not 'soon'\n")):
        r = run(g, argv)
        expect((r.returncode, r.stderr), (1, message), f"{argv}")


def main():
    opts = host_run.arguments()
    with tempfile.TemporaryDirectory() as d:
        g = Guests(opts.virari, opts.asm, d)
        host_run.run_tests((test_instruction_limit_is_exact, test_run_that_ends_first_is_untouched,
                            test_fault_near_the_limit, test_children_share_the_budget,
                            test_files_written_out_at_a_limit,
                            test_timeout_ends_sleeping_spinning_and_blocked_guests,
                            test_timeout_ends_blocked_reads, test_bad_values), g)
    sys.exit(host_run.finish())


if __name__ == "__main__":
    main()
