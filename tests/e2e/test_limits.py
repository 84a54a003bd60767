#!/usr/bin/env python3
"""The runner's resource limits through the real binary: how deeply children nest, the largest
memory a header can ask for, a console line longer than any buffer, a write of nothing at the
end of memory, arguments that do not fit in guest memory, and a full descriptor table (with no
host descriptor leaked on the way)."""
import contextlib
import os
import select
import struct
import subprocess
import sys
import tempfile
import time

import host_run
from host_run import check
from zre_files import Guests, words, zr32_sys as sys_call

SPAWN_DEPTH_LIMIT = 64  # nested child runs below the top-level program
GUEST_EAGAIN, GUEST_EINVAL, GUEST_EMFILE = -11, -22, -24


# Appends the word in r1 to the results area at r14 and moves r14 on.
KEEP = "SW r1, [r14]\nADD r14, r14, 4\n"


def results_program(body, results_words=64, extra_data=""):
    """A ZR-32 program that runs `body` (which KEEPs words) and then writes the kept words."""
    return (".target zr32\n_start: LI r14, results\n" + body +
            "LI r1, 1\nLI r2, 1\nLI r3, results\nSUB r4, r14, r3\nSYS\n" +
            sys_call(0, 0) + ".data\n" + extra_data +
            f".align 4\nresults: .space {4 * results_words}\n")


@contextlib.contextmanager
def workdir(opts):
    """Guests of a test in a folder of its own."""
    with tempfile.TemporaryDirectory() as d:
        yield Guests(opts.virari, opts.asm, d)


def test_spawn_depth(opts):
    # Every run prints a dot and starts itself again; the run below the limit gets EAGAIN.
    source = """
        .target zr32
_start: LW      r7, [sp + 4]
        LW      r6, [r7]            ; our own path
""" + sys_call(1, 1, "dot", 1) + sys_call(7, "r6", 0) + f"""
        LI      r8, {GUEST_EAGAIN}
        BNE     r1, r8, out
""" + sys_call(1, 1, "mark", 1) + """
out:
""" + sys_call(0, 0) + """
        .data
dot:    .ascii  "."
mark:   .ascii  "E"
"""
    with workdir(opts) as g:
        name = g.assemble("deep", source)
        r = g.run([name])
        check(r.returncode == 0, f"spawn depth: status {r.returncode} {r.stderr[-300:]!r}")
        check(r.stdout == b"." * (SPAWN_DEPTH_LIMIT + 1) + b"E",
              f"spawn depth: stdout {r.stdout!r}")


def test_largest_memory(opts):
    # The largest memory the format allows is 0xFFFFF000 bytes.  The program touches the far end
    # of its heap; the runner either runs it or refuses it with a message, never crashes.
    source = """
        .target zr32
        .heap   4096
_start: LI      r6, 0x80000000
        SW      r6, [r6]
        LW      r7, [r6]
""" + sys_call(1, 1, "ok", 3) + sys_call(0, 0) + """
        .data
ok:     .ascii  "ok\\n"
"""
    with workdir(opts) as g:
        name = g.assemble("huge", source)
        path = g.path(name)
        data = bytearray(open(path, "rb").read())
        code, gap, size, stack = struct.unpack_from("<IIII", data, 16)
        data_end = 4096 + ((code + gap + 15) & ~15) + size
        stack = stack or 0x10000
        struct.pack_into("<I", data, 32, 0xFFFFF000 - data_end - stack)  # heap_size
        open(path, "wb").write(data)
        r = g.run([name])
        ran = r.returncode == 0 and r.stdout == b"ok\n"
        refused = r.returncode == 1 and r.stderr == b"virari: out of memory\n"
        check(ran or refused, f"largest memory: status {r.returncode}, {r.stdout!r} {r.stderr!r}")

        # One page more passes 4 GiB: refused before anything is allocated.
        struct.pack_into("<I", data, 32, 0xFFFFF000 - data_end - stack + 4096)
        open(path, "wb").write(data)
        r = g.run([name])
        check(r.returncode == 1 and r.stderr == b"virari: huge.zre: memory layout passes 4 GiB\n",
              f"memory past 4 GiB: status {r.returncode}, {r.stderr!r}")


def test_huge_console_line(opts):
    # A 10 MiB line read through a 1 MiB buffer arrives in pieces of 1 MiB - 1 bytes; a length
    # beyond memory is refused by the buffer rule before anything is read.
    line = b"x" * (10 << 20) + b"\n"
    body = f"""
        LI      r6, 0                   ; total
        LI      r7, 0                   ; reads
        LI      r1, 6                   ; SYS_SBRK: a 1 MiB buffer on the heap
        LI      r2, 0x100000
        SYS
        MOV     r9, r1
""" + sys_call(2, 0, "r9", 0x7FFFFFFF) + KEEP + """
again:
""" + sys_call(2, 0, "r9", 0x100000) + """
        BEQ     r1, r0, done
        ADD     r6, r6, r1
        ADD     r7, r7, 1
        BRA     again
done:   MOV     r1, r6
""" + KEEP + "MOV r1, r7\n" + KEEP
    with workdir(opts) as g:
        name = g.assemble("line", results_program(body))
        r = g.run([name], stdin=line)
        check(r.returncode == 0, f"huge line: status {r.returncode} {r.stderr[-300:]!r}")
        pieces = -(-len(line) // 0xFFFFF)
        check(words(r.stdout) == [GUEST_EINVAL, len(line), pieces],
              f"huge line: {words(r.stdout)}")


def test_zero_write_at_end_of_memory(opts):
    # The end of memory is the address after the zero that ends the last argument.
    body = """
        LW      r7, [sp + 4]
        LW      r6, [r7]
find:   LBU     r8, [r6]
        ADD     r6, r6, 1
        BNE     r8, r0, find            ; r6 = mem_size
""" + sys_call(1, 1, "r6", 0) + KEEP + """
        SUB     r9, r6, 1
""" + sys_call(1, 2, "r9", 1) + KEEP + sys_call(1, 1, "r6", 1) + KEEP + """
        ADD     r9, r6, 1
""" + sys_call(1, 1, "r9", 0) + KEEP
    with workdir(opts) as g:
        name = g.assemble("edge", results_program(body))
        r = g.run([name])
        check(r.returncode == 0 and words(r.stdout) == [0, 1, GUEST_EINVAL, GUEST_EINVAL],
              f"write at mem_size: status {r.returncode}, {words(r.stdout)}")
        check(r.stderr == b"\0", f"write at mem_size: stderr {r.stderr!r}")


def test_arguments_larger_than_memory(opts):
    source = ".target zr32\n.stack 16\n.heap 16\n" + sys_call(0, 0)
    with workdir(opts) as g:
        name = g.assemble("small", source)
        r = g.run([name, "a" * 9000])
        check(r.returncode == 1 and r.stdout == b"" and
              r.stderr == b"virari: small.zre: arguments do not fit in guest memory\n",
              f"arguments: status {r.returncode}, {r.stderr!r}")
        r = g.run([name, "a" * 3000])
        check(r.returncode == 0, f"arguments that fit: status {r.returncode}, {r.stderr!r}")


def open_descriptors(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


def read_past_mark(pipe, seconds=60):
    """Reads `pipe` past the next "*", or to its end; a guest that shows neither within `seconds`
    is a failure of its own, not a test that waits for the harness's limit."""
    deadline = time.monotonic() + seconds
    while True:
        ready, _, _ = select.select([pipe], [], [], max(0.0, deadline - time.monotonic()))
        if not ready:
            raise TimeoutError(f"no mark within {seconds} s")
        if os.read(pipe.fileno(), 1) in (b"*", b""):
            return


def test_descriptor_table(opts):
    # With descriptors 3..31 in use, opens, sockets and accepts get EMFILE.  The runner's host
    # descriptors are counted while the guest waits on the console after each phase.
    # Waiting: a mark on standard error, then a console read until the test sends a line.
    wait = sys_call(1, 2, "mark", 1) + sys_call(2, 0, "line", 4)
    # 28 files and a listening socket (on a port of the host's choosing) fill the table.
    fill = "LI r10, 28\nfill:\n" + sys_call(3, "data_name", 0) + KEEP + """
        SUB     r10, r10, 1
        BNE     r10, r0, fill
"""
    listen = (sys_call(17, 1) + KEEP + "MOV r12, r1\n" + sys_call(19, "r12", 0) + KEEP +
              sys_call(20, "r12", 1) + KEEP)
    full = (sys_call(3, "data_name", 0) + KEEP + sys_call(3, "missing", 0) + KEEP +
            sys_call(17, 1) + KEEP + sys_call(17, 2) + KEEP + sys_call(21, "r12") + KEEP)
    close_all = "LI r10, 3\nclose:\n" + sys_call(4, "r10") + """
        ADD     r10, r10, 1
        LI      r11, 32
        BNE     r10, r11, close
"""
    churn = "LI r10, 200\nchurn:\n" + sys_call(17, 1) + sys_call(4, "r1") + \
        sys_call(17, 2) + sys_call(4, "r1") + sys_call(3, "data_name", 0) + \
        sys_call(4, "r1") + sys_call(3, "missing", 0) + \
        sys_call(7, "data_name", 0) + sys_call(7, "missing", 0) + """
        SUB     r10, r10, 1
        BNE     r10, r0, churn
"""
    after = sys_call(3, "data_name", 0) + KEEP + sys_call(17, 1) + KEEP
    body = (wait + fill + listen + full + wait + close_all + churn + after + wait)
    extra = ('data_name: .asciz "data.txt"\nmissing: .asciz "no-such-file"\n'
             'mark: .ascii "*"\nline: .space 4\n')
    with workdir(opts) as g:
        name = g.assemble("fds", results_program(body, 64, extra))
        with open(g.path("data.txt"), "w") as f:
            f.write("data\n")
        p = subprocess.Popen(host_run.command(g.virari, name), cwd=g.dir, stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            counts = []
            for _ in range(3):
                # After the mark the guest only reads the console: its descriptors are settled.
                # (The refused spawns' messages come before it.)
                read_past_mark(p.stderr)
                counts.append(open_descriptors(p.pid) if p.poll() is None else -1)
                p.stdin.write(b"\n")
                p.stdin.flush()
            out, err = p.communicate(timeout=60)
        finally:
            if p.poll() is None:
                p.kill()
        check(p.returncode == 0, f"descriptors: status {p.returncode} {err[-300:]!r}")
        got = words(host_run.console(out))
        check(got == list(range(3, 32)) + [0, 0] + [GUEST_EMFILE] * 5 + [3, 4],
              f"descriptors: results {got}")
        if host_run.WINDOWS:
            return  # Wine's host handles are not the descriptors /proc counts
        base = counts[0]
        check(counts[1] == base + 29, f"descriptors: {counts[1]} host descriptors with 29 open "
              f"(at the start {base})")
        check(counts[2] == base + 2, f"descriptors: {counts[2]} host descriptors with 2 open "
              f"after 200 rounds of opening, closing and failed spawns (at the start {base})")


def main():
    host_run.run_tests((test_spawn_depth, test_largest_memory, test_huge_console_line,
                        test_zero_write_at_end_of_memory, test_arguments_larger_than_memory,
                        test_descriptor_table), host_run.arguments())
    sys.exit(host_run.finish())


if __name__ == "__main__":
    main()
