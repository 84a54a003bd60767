#!/usr/bin/env python3
"""A Windows build's console, through the real virari.exe under Wine: CR LF line ends on the
console while files stay byte-exact, Ctrl-C (the console control event; Wine raises it for
SIGINT) and a console reader that goes away, both after the guest's files are written out, and
the help and version texts into a pipe nobody reads.  A POSIX build's counterparts are in
test_files_signals.py."""
import argparse
import os
import signal
import subprocess
import sys
import tempfile
import time

import host_run

FAILURES = []

# Wine hands a Windows exit status to Linux cut to its low 8 bits.
CTRL_C_STATUS = 0xC000013A & 0xFF  # STATUS_CONTROL_C_EXIT
BROKEN_PIPE_STATUS = 141


def check(cond, message):
    if not cond:
        FAILURES.append(message)


def call(num, *args):
    lines = [f"    LI r1, {num}"]
    for i, arg in enumerate(args):
        op = "MOV" if isinstance(arg, str) and arg.startswith("r") and arg[1:].isdigit() else "LI"
        lines.append(f"    {op} r{i + 2}, {arg}")
    return "\n".join(lines) + "\n    SYS\n"


class Guests:
    def __init__(self, virari, asm, workdir):
        self.virari, self.asm, self.dir = virari, asm, workdir

    def build(self, name, code, data):
        with open(os.path.join(self.dir, name + ".s"), "w") as f:
            f.write(".target zr32\n_start:\n" + code + ".data\n" + data)
        subprocess.run(host_run.command(self.asm, name + ".s", "-o", name + ".zre"), cwd=self.dir,
                       check=True, timeout=60)
        return name + ".zre"

    def body(self, name):
        path = os.path.join(self.dir, name)
        return open(path, "rb").read() if os.path.exists(path) else None


def line_ends(g):
    prog = g.build("ends", call(3, "name", 1) + "    MOV r9, r1\n" + call(1, "r9", "text", 5)
                   + call(1, 1, "text", 5) + call(1, 2, "text", 5) + call(0, 0),
                   'name: .asciz "out.txt"\ntext: .ascii "a\\nb\\r\\n"\n')
    p = subprocess.run(host_run.command(g.virari, prog), cwd=g.dir, capture_output=True,
                       timeout=60)
    check(p.returncode == 0, f"line ends: status {p.returncode}")
    check(p.stdout == b"a\r\nb\r\r\n", f"line ends: console text {p.stdout!r}")
    check(p.stderr == b"a\r\nb\r\r\n", f"line ends: error text {p.stderr!r}")
    check(g.body("out.txt") == b"a\nb\r\n", f"line ends: the file holds {g.body('out.txt')!r}")


def ctrl_c(g):
    # The payload waits in the runner's file buffer while the guest blocks.
    write_payload = (call(3, "name", 1) + "    MOV r9, r1\n" + call(1, "r9", "payload", 8)
                     + call(1, 1, "ready", 6))
    blocking = {"sleep": call(11, 100000), "console read": call(2, 0, "buf", 16)}
    for what, code in blocking.items():
        prog = g.build("ctrl_c", write_payload + code + call(0, 7),
                       'name: .asciz "data.txt"\npayload: .ascii "payload\\n"\n'
                       'ready: .ascii "ready\\n"\nbuf: .space 16\n')
        if os.path.exists(os.path.join(g.dir, "data.txt")):
            os.remove(os.path.join(g.dir, "data.txt"))
        p = subprocess.Popen(host_run.command(g.virari, prog), cwd=g.dir, stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            ready = p.stdout.readline()
            time.sleep(0.3)  # inside the blocking call
            p.send_signal(signal.SIGINT)
            p.wait(timeout=10)
        finally:
            if p.poll() is None:
                p.kill()
                p.wait()
            for stream in (p.stdin, p.stdout, p.stderr):
                stream.close()
        check(ready == b"ready\r\n", f"Ctrl-C in a {what}: first line {ready!r}")
        check(p.returncode == CTRL_C_STATUS, f"Ctrl-C in a {what}: status {p.returncode}")
        check(g.body("data.txt") == b"payload\n",
              f"Ctrl-C in a {what}: data.txt holds {g.body('data.txt')!r}")


def reader_gone(g):
    prog = g.build("gone", call(3, "name", 1) + "    MOV r9, r1\n" + call(1, "r9", "kept", 5)
                   + "again:\n" + call(1, 1, "line", 5) + "    BRA again\n",
                   'name: .asciz "kept.txt"\nkept: .ascii "kept\\n"\nline: .ascii "line\\n"\n')
    r, w = os.pipe()
    p = subprocess.Popen(host_run.command(g.virari, "--turbo", prog), cwd=g.dir, stdout=w,
                         stderr=subprocess.DEVNULL)
    os.close(w)
    first = os.read(r, 6)
    os.close(r)
    try:
        p.wait(timeout=20)
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait()
    check(first == b"line\r\n", f"reader gone: first read {first!r}")
    check(p.returncode == BROKEN_PIPE_STATUS, f"reader gone: status {p.returncode}")
    check(g.body("kept.txt") == b"kept\n", f"reader gone: kept.txt holds {g.body('kept.txt')!r}")


def texts_into_closed_pipe(g):
    for args, status in ((["--version"], 0), (["--help"], 0), (["-h"], 0), ([], 1)):
        r, w = os.pipe()
        os.close(r)
        p = subprocess.run(host_run.command(g.virari, *args), stdout=w, stderr=subprocess.DEVNULL,
                           timeout=30)
        os.close(w)
        check(p.returncode == status, f"{args!r} into a closed pipe: status {p.returncode}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--virari", required=True)
    parser.add_argument("--build-dir", required=True)
    host_run.add_options(parser)
    a = parser.parse_args()
    host_run.configure(a)
    if not host_run.WINDOWS:
        print("skipped: a Windows build's console")
        return 0
    with tempfile.TemporaryDirectory(prefix="virari-console-") as d:
        g = Guests(os.path.abspath(a.virari), host_run.tool(a.build_dir, "virari-asm"), d)
        for part in (line_ends, ctrl_c, reader_gone, texts_into_closed_pipe):
            part(g)
    for f in FAILURES:
        print("FAIL:", f)
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
