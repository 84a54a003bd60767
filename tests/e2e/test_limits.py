#!/usr/bin/env python3
"""The runner's resource limits through the real binary: how deeply children nest, the largest
memory a header can ask for, a console line longer than any buffer, a write of nothing at the
end of memory, arguments that do not fit in guest memory, and a full descriptor table (with no
host descriptor leaked on the way)."""
import argparse
import os
import struct
import subprocess
import sys
import tempfile

import host_run

FAILURES = []
SPAWN_DEPTH_LIMIT = 64  # nested child runs below the top-level program
GUEST_EAGAIN, GUEST_EINVAL, GUEST_EMFILE = -11, -22, -24


def check(cond, message):
    if not cond:
        FAILURES.append(message)


def sys_call(number, *args):
    """ZR-32 lines for one system call; an argument is a register name or an expression."""
    lines = []
    for reg, arg in zip(("r2", "r3", "r4", "r5"), args):
        arg = str(arg)
        lines.append(f"MOV {reg}, {arg}" if arg in REGISTERS else f"LI {reg}, {arg}")
    return "\n".join(lines + [f"LI r1, {number}", "SYS"]) + "\n"  # r1 may be an argument


REGISTERS = {f"r{i}" for i in range(16)} | {"sp", "fp"}

# Appends the word in r1 to the results area at r14 and moves r14 on.
KEEP = "SW r1, [r14]\nADD r14, r14, 4\n"


def results_program(body, results_words=64, extra_data=""):
    """A ZR-32 program that runs `body` (which KEEPs words) and then writes the kept words."""
    return (".target zr32\n_start: LI r14, results\n" + body +
            "LI r1, 1\nLI r2, 1\nLI r3, results\nSUB r4, r14, r3\nSYS\n" +
            sys_call(0, 0) + ".data\n" + extra_data +
            f".align 4\nresults: .space {4 * results_words}\n")


def words(data):
    return list(struct.unpack(f"<{len(data) // 4}i", data[:len(data) // 4 * 4]))


class Env:
    def __init__(self, virari, build_dir):
        self.virari = virari
        self.asm = host_run.tool(build_dir, "virari-asm")

    def build(self, d, name, source):
        with open(os.path.join(d, name + ".s"), "w") as f:
            f.write(source)
        subprocess.run(host_run.command(self.asm, name + ".s", "-o", name + ".zre"), cwd=d, check=True,
                       timeout=60)
        return name + ".zre"

    def run(self, d, argv, stdin=b"", timeout=120):
        r = subprocess.run(host_run.command(self.virari, *argv), cwd=d, input=stdin,
                           capture_output=True, timeout=timeout)
        r.stdout, r.stderr = host_run.console(r.stdout), host_run.console(r.stderr)
        return r


def test_spawn_depth(env):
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
    with tempfile.TemporaryDirectory() as d:
        name = env.build(d, "deep", source)
        r = env.run(d, [name])
        check(r.returncode == 0, f"spawn depth: status {r.returncode} {r.stderr[-300:]!r}")
        check(r.stdout == b"." * (SPAWN_DEPTH_LIMIT + 1) + b"E",
              f"spawn depth: stdout {r.stdout!r}")


def test_largest_memory(env):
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
    with tempfile.TemporaryDirectory() as d:
        name = env.build(d, "huge", source)
        path = os.path.join(d, name)
        data = bytearray(open(path, "rb").read())
        code, gap, size, stack = struct.unpack_from("<IIII", data, 16)
        data_end = 4096 + ((code + gap + 15) & ~15) + size
        stack = stack or 0x10000
        struct.pack_into("<I", data, 32, 0xFFFFF000 - data_end - stack)  # heap_size
        open(path, "wb").write(data)
        r = env.run(d, [name])
        ran = r.returncode == 0 and r.stdout == b"ok\n"
        refused = r.returncode == 1 and r.stderr == b"virari: out of memory\n"
        check(ran or refused, f"largest memory: status {r.returncode}, {r.stdout!r} {r.stderr!r}")

        # One page more passes 4 GiB: refused before anything is allocated.
        struct.pack_into("<I", data, 32, 0xFFFFF000 - data_end - stack + 4096)
        open(path, "wb").write(data)
        r = env.run(d, [name])
        check(r.returncode == 1 and r.stderr == b"virari: huge.zre: memory layout passes 4 GiB\n",
              f"memory past 4 GiB: status {r.returncode}, {r.stderr!r}")


def test_huge_console_line(env):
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
    with tempfile.TemporaryDirectory() as d:
        name = env.build(d, "line", results_program(body))
        r = env.run(d, [name], stdin=line)
        check(r.returncode == 0, f"huge line: status {r.returncode} {r.stderr[-300:]!r}")
        pieces = -(-len(line) // 0xFFFFF)
        check(words(r.stdout) == [GUEST_EINVAL, len(line), pieces],
              f"huge line: {words(r.stdout)}")


def test_zero_write_at_end_of_memory(env):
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
    with tempfile.TemporaryDirectory() as d:
        name = env.build(d, "edge", results_program(body))
        r = env.run(d, [name])
        check(r.returncode == 0 and words(r.stdout) == [0, 1, GUEST_EINVAL, GUEST_EINVAL],
              f"write at mem_size: status {r.returncode}, {words(r.stdout)}")
        check(r.stderr == b"\0", f"write at mem_size: stderr {r.stderr!r}")


def test_arguments_larger_than_memory(env):
    source = ".target zr32\n.stack 16\n.heap 16\n" + sys_call(0, 0)
    with tempfile.TemporaryDirectory() as d:
        name = env.build(d, "small", source)
        r = env.run(d, [name, "a" * 9000])
        check(r.returncode == 1 and r.stdout == b"" and
              r.stderr == b"virari: small.zre: arguments do not fit in guest memory\n",
              f"arguments: status {r.returncode}, {r.stderr!r}")
        r = env.run(d, [name, "a" * 3000])
        check(r.returncode == 0, f"arguments that fit: status {r.returncode}, {r.stderr!r}")


def open_descriptors(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


def test_descriptor_table(env):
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
    with tempfile.TemporaryDirectory() as d:
        name = env.build(d, "fds", results_program(body, 64, extra))
        with open(os.path.join(d, "data.txt"), "w") as f:
            f.write("data\n")
        p = subprocess.Popen(host_run.command(env.virari, name), cwd=d, stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            counts = []
            for _ in range(3):
                # After the mark the guest only reads the console: its descriptors are settled.
                # (The refused spawns' messages come before it.)
                while p.stderr.read(1) not in (b"*", b""):
                    pass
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
    parser = argparse.ArgumentParser()
    parser.add_argument("--virari", required=True)
    parser.add_argument("--build-dir", required=True)
    host_run.add_options(parser)
    args = parser.parse_args()
    host_run.configure(args)
    env = Env(os.path.abspath(args.virari), os.path.abspath(args.build_dir))
    for test in (test_spawn_depth, test_largest_memory, test_huge_console_line,
                 test_zero_write_at_end_of_memory, test_arguments_larger_than_memory,
                 test_descriptor_table):
        test(env)
    for failure in FAILURES:
        print("FAIL:", failure)
    sys.exit(1 if FAILURES else 0)


if __name__ == "__main__":
    main()
