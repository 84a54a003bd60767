#!/usr/bin/env python3
"""Switches for programs the user does not trust, through the real binary: --max-memory at the
load of the program and of its children, --no-spawn, --sandbox with the others, the values the
options refuse, and on Linux the confinement of the runner process itself (a guest's file
outside the sandbox stays out of reach, an interrupted run still ends as it should, the one
warning where the kernel has no Landlock)."""
import ctypes
import os
import platform
import select
import signal
import struct
import subprocess
import sys
import tempfile
import time

import host_run
from call_list import MACHINES, results
from host_run import check, expect
from zre_files import Guests, write

SYS_WRITE, SYS_OPEN, SYS_SPAWN, SYS_WAIT, SYS_SLEEP, SYS_SOCKET, SYS_RESOLVE = (
    1, 3, 7, 8, 11, 17, 24)
GUEST_ENOENT, GUEST_ENETDOWN = -2, -100
FIRST_CHILD = 100


def memory_size(path):
    """The guest memory the loader lays out for the ZRE file at `path`."""
    with open(path, "rb") as f:
        code, gap, data, stack, heap = struct.unpack_from("<IIIII", f.read(40), 16)
    data_end = 4096 + ((code + gap + 15) & ~15) + data
    return (data_end + (stack or 0x10000) + (heap or 0x400000) + 4095) & ~4095


def guest(g, machine, name, calls, data="", status=0, heap=4096):
    source = MACHINES[machine](calls, data, status)
    source = source.replace("_start:", f".heap {heap}\n.stack 4096\n_start:", 1)
    return g.assemble(name, source)


def test_bad_values(opts):
    size = "virari: option --max-memory takes a size above 0 (bytes, or a number with K, M or G)"
    rows = [
        (["--max-memory"], "virari: option --max-memory needs a value"),
        (["--net"], "virari: option --net needs a value"),
        (["--sandbox"], "virari: option --sandbox needs a value"),
        (["--max-memory", "12Q", "x.zre"], size + ", not '12Q'"),
        (["--max-memory", "0", "x.zre"], size + ", not '0'"),
        (["--max-memory", "99999999999999999999", "x.zre"],
         size + ", not '99999999999999999999'"),
        (["--max-memory", "17179869184G", "x.zre"], size + ", not '17179869184G'"),
        (["--net", "local", "x.zre"],
         "virari: option --net takes all, loopback or none, not 'local'"),
    ]
    with tempfile.TemporaryDirectory() as d:
        g = Guests(opts.virari, opts.asm, d)
        nowhere = os.path.join(d, "nowhere")
        rows.append((["--sandbox", nowhere, "x.zre"],
                     f"virari: --sandbox {nowhere}: no such directory"))
        for argv, line in rows:
            r = g.run(argv)
            expect((r.returncode, r.stdout, r.stderr.decode()), (1, b"", line + "\n"),
                   f"virari {' '.join(argv)}")


def test_max_memory_at_load(opts):
    # The layout's exact size fits, in bytes or with a suffix; one byte less is refused before
    # the program starts, with the message of a host that has no memory.
    for machine in MACHINES:
        with tempfile.TemporaryDirectory() as d:
            g = Guests(opts.virari, opts.asm, d)
            name = guest(g, machine, "prog", [], status=5, heap=1 << 20)
            size = memory_size(g.path(name))
            for limit, want in ((str(size), 5), (f"{size // 1024}K", 5), ("1G", 5),
                                (str(size - 1), 1), ("1M", 1)):
                r = g.run(["--max-memory", limit, name])
                err = b"" if want == 5 else b"virari: out of memory\n"
                expect((r.returncode, r.stderr), (want, err), f"{machine} --max-memory {limit}")


def test_max_memory_counts_children(opts):
    # A child's memory adds to its parent's while it runs and is given back when it ends: the
    # parent starts two children one after the other, the first of them a grandchild.  Child
    # ids are numbered across the whole run, the grandchild's first.
    for machine in MACHINES:
        with tempfile.TemporaryDirectory() as d:
            g = Guests(opts.virari, opts.asm, d)
            leaf = guest(g, machine, "leaf", [], status=9, heap=1 << 20)
            mid = guest(g, machine, "mid", [(SYS_SPAWN, "leaf", 0)],
                        'leaf: .asciz "leaf.zre"', status=7, heap=2 << 20)
            top = guest(g, machine, "top",
                        [(SYS_SPAWN, "mid", 0), (SYS_SPAWN, "leaf", 0),
                         (SYS_WAIT, FIRST_CHILD), (SYS_WAIT, FIRST_CHILD + 1)],
                        'mid: .asciz "mid.zre"\nleaf: .asciz "leaf.zre"', heap=3 << 20)
            t, m, lf = (memory_size(g.path(n)) for n in (top, mid, leaf))
            # (limit, the words written: mid's spawn first when mid runs, loads refused)
            rows = [
                (t + m + lf, [100, 101, 102, 9, 7], 0),
                (t + m + lf - 1, [GUEST_ENOENT, 100, 101, 7, 9], 1),
                (t + m - 1, [GUEST_ENOENT, 100, 9, GUEST_ENOENT], 1),
                (t + lf - 1, [GUEST_ENOENT] * 4, 2),
            ]
            for limit, want, refused in rows:
                r = g.run(["--max-memory", str(limit), top])
                expect((r.returncode, results(r.stdout)), (0, want),
                       f"{machine}: top {t}, mid {m}, leaf {lf}, --max-memory {limit}")
                expect(r.stderr, b"virari: out of memory\n" * refused,
                       f"{machine}: messages at {limit}")


def test_no_spawn(opts):
    # Every spawn is refused, a good one and one whose path is not even readable; without the
    # switch the same program starts its child.
    for machine in MACHINES:
        with tempfile.TemporaryDirectory() as d:
            g = Guests(opts.virari, opts.asm, d)
            guest(g, machine, "child", [], status=3)
            top = guest(g, machine, "top", [(SYS_SPAWN, "child", 0), (SYS_SPAWN, 0, 0)],
                        'child: .asciz "child.zre"')
            for argv, want in (([], [FIRST_CHILD, -22]), (["--no-spawn"], [-2, -2])):
                r = g.run(argv + [top])
                expect((r.returncode, results(r.stdout), other_lines(r.stderr)),
                       (0, want, b""), f"{machine} {argv}")


def test_sandbox_and_its_combinations(opts):
    # --sandbox DIR is --root DIR --net none; a later --net or --no-spawn changes that part
    # alone, and children live under the same rules.  A file of the sandbox opens, one outside
    # does not.
    outside = tempfile.NamedTemporaryFile(delete=False)
    outside.write(b"secret")
    outside.close()
    try:
        for machine in MACHINES:
            with tempfile.TemporaryDirectory() as d:
                g = Guests(opts.virari, opts.asm, d)
                write(g.path("in.txt"), b"data")
                calls = [(SYS_SOCKET, 1), (SYS_RESOLVE, "host"), (SYS_OPEN, "inside", 0),
                         (SYS_OPEN, "outside", 0)]
                data = (f'host: .asciz "localhost"\ninside: .asciz "in.txt"\n'
                        f'outside: .asciz "{outside.name}"\n')
                guest(g, machine, "child", calls, data)
                top = guest(g, machine, "top", [(SYS_SPAWN, "child", 0)],
                            'child: .asciz "child.zre"')
                rows = [
                    (["--sandbox", d], [GUEST_ENETDOWN, GUEST_ENOENT, 3, GUEST_ENOENT, 100]),
                    (["--sandbox", d, "--net", "loopback"],
                     [3, 0x7F000001, 4, GUEST_ENOENT, 100]),
                    (["--net", "loopback", "--sandbox", d],
                     [GUEST_ENETDOWN, GUEST_ENOENT, 3, GUEST_ENOENT, 100]),
                    (["--sandbox", d, "--no-spawn"], [GUEST_ENOENT]),
                    (["--sandbox", d, "--max-memory", str(memory_size(g.path(top)))],
                     [GUEST_ENOENT]),
                ]
                for argv, want in rows:
                    r = g.run(argv + [top])
                    expect((r.returncode, results(r.stdout), other_lines(r.stderr)),
                           (0, want, b""),
                           f"{machine} {argv}")
    finally:
        os.unlink(outside.name)


def test_profile_of_a_sandboxed_run(opts):
    # The runner's own files lie outside the sandbox: the program's map is read and the profile
    # written there all the same, as without the sandbox.
    with tempfile.TemporaryDirectory() as d:
        box = os.path.join(d, "box")
        os.mkdir(box)
        write(os.path.join(d, "prog.s"), MACHINES["zr32"]([(SYS_SPAWN, 0, 0)]).encode())
        subprocess.run(host_run.command(opts.asm, "-g", "prog.s", "-o", "prog.zre"), cwd=d,
                       check=True, capture_output=True, timeout=60)
        g = Guests(opts.virari, opts.asm, d)
        profiles = []
        for argv in (["--sandbox", box], []):
            r = g.run(argv + ["--profile", "out.folded", "prog.zre"])
            expect((r.returncode, other_lines(r.stderr)), (0, b""), f"profile {argv}")
            profiles.append(g.body("out.folded"))
        check(profiles[0] is not None and b"_start" in profiles[0],
              f"a profile with the map's names: {profiles[0]!r}")
        expect(profiles[0], profiles[1], "the profile of the sandboxed run")


def test_interrupted_confined_run_writes_its_files(opts):
    # The end by a signal (the guest's file written out, then the signal raised again at the
    # runner itself) must pass the confined runner's own rules.
    if host_run.WINDOWS:
        print("skipped: no signals under Wine")
        return
    for machine in MACHINES:
        with tempfile.TemporaryDirectory() as d:
            g = Guests(opts.virari, opts.asm, d)
            prog = guest(g, machine, "sleeper", [(SYS_OPEN, "name", 1), (SYS_WRITE, 3, "text", 4),
                                                 (SYS_SLEEP, 100000)],
                         'name: .asciz "out.txt"\ntext: .ascii "data"\n')
            p = subprocess.Popen(host_run.command(opts.virari, "--sandbox", d, prog), cwd=d,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            try:
                raw = b""
                while len(raw) < 8 and select.select([p.stdout], [], [], 30)[0]:
                    chunk = os.read(p.stdout.fileno(), 8 - len(raw))
                    if not chunk:
                        break
                    raw += chunk
                started = results(raw)
                time.sleep(0.3)  # inside the sleep
                p.send_signal(signal.SIGINT)
                p.wait(timeout=10)
            finally:
                if p.poll() is None:
                    p.kill()
                    p.wait()
                p.stdout.close()
                p.stderr.close()
            expect((started, p.returncode, g.body("out.txt")), ([3, 4], -signal.SIGINT, b"data"),
                   f"{machine}: results, status and file after SIGINT")


def other_lines(stderr):
    """stderr but the memory refusals a test asks for and, where the runner cannot confine
    itself (an emulator, a kernel without Landlock), the warning that says so:
    test_landlock_warning holds that line to its rules."""
    lines = stderr.splitlines(keepends=True)
    return b"".join(line for line in lines if not line.startswith(b"virari: warning:")
                    and line != b"virari: out of memory\n")


def kernel_landlock_abi():
    """The kernel's Landlock ABI version, 0 where it has none or this is no Linux x86-64."""
    if sys.platform != "linux" or platform.machine() != "x86_64":
        return 0
    libc = ctypes.CDLL(None, use_errno=True)
    libc.syscall.restype = ctypes.c_long
    version = libc.syscall(444, None, ctypes.c_size_t(0), ctypes.c_uint32(1))
    return max(version, 0)


def test_landlock_warning(opts):
    # Where the kernel lacks Landlock a confined run says so in one line and goes on; where it
    # has it, nothing is said.
    if host_run.WINDOWS or host_run.PREFIX:
        print("skipped: the process is confined by a Linux kernel on the host only")
        return
    with tempfile.TemporaryDirectory() as d:
        g = Guests(opts.virari, opts.asm, d)
        name = guest(g, "zr32", "prog", [], status=4)
        r = g.run(["--sandbox", d, name])
        warnings = [line for line in r.stderr.splitlines() if line.startswith(b"virari: ")]
        if kernel_landlock_abi() > 0:
            expect((r.returncode, warnings), (4, []), "a kernel with Landlock: no warning")
        else:
            expect(r.returncode, 4, "status without Landlock")
            check(len(warnings) == 1 and b"Landlock" in warnings[0],
                  f"one warning line naming Landlock: {warnings}")


def main():
    host_run.run_tests((test_bad_values, test_max_memory_at_load, test_max_memory_counts_children,
                        test_no_spawn, test_sandbox_and_its_combinations,
                        test_profile_of_a_sandboxed_run,
                        test_interrupted_confined_run_writes_its_files, test_landlock_warning),
                       host_run.arguments())
    sys.exit(host_run.finish())


if __name__ == "__main__":
    main()
