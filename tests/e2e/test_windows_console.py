#!/usr/bin/env python3
"""A Windows build's console, through the real virari.exe under Wine: CR LF line ends on the
console while files stay byte-exact, Ctrl-C (the console control event; Wine raises it for
SIGINT) and a console reader that goes away, both after the guest's files are written out, and
the help and version texts into a pipe nobody reads.  A POSIX build's counterparts are in
test_files_signals.py."""
import os
import signal
import subprocess
import sys
import tempfile
import time

import host_run
from host_run import check
from zre_files import Guests, texts_into_closed_pipe, zr32_sys as call

# Wine hands a Windows exit status to Linux cut to its low 8 bits.
CTRL_C_STATUS = 0xC000013A & 0xFF  # STATUS_CONTROL_C_EXIT
BROKEN_PIPE_STATUS = 141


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
    # The loop runs unpaced in translated code, where the event stops the runner's thread.
    blocking = {"sleep": (call(11, 100000), []), "console read": (call(2, 0, "buf", 16), []),
                "translated loop": ("spin:\n    ADD r10, r10, 1\n    BRA spin\n", ["--turbo"])}
    for what, (code, options) in blocking.items():
        prog = g.build("ctrl_c", write_payload + code + call(0, 7),
                       'name: .asciz "data.txt"\npayload: .ascii "payload\\n"\n'
                       'ready: .ascii "ready\\n"\nbuf: .space 16\n')
        if os.path.exists(os.path.join(g.dir, "data.txt")):
            os.remove(os.path.join(g.dir, "data.txt"))
        p = subprocess.Popen(host_run.command(g.virari, *options, prog), cwd=g.dir,
                             stdin=subprocess.PIPE,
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
    first, status = g.reader_goes(["--turbo", prog], 1, 6, wait=20)
    check(first == b"line\r\n", f"reader gone: first read {first!r}")
    check(status == BROKEN_PIPE_STATUS, f"reader gone: status {status}")
    check(g.body("kept.txt") == b"kept\n", f"reader gone: kept.txt holds {g.body('kept.txt')!r}")


def main():
    a = host_run.arguments()
    if not host_run.WINDOWS:
        print("skipped: a Windows build's console")
        return 0
    with tempfile.TemporaryDirectory(prefix="virari-console-") as d:
        g = Guests(a.virari, a.asm, d)
        host_run.run_tests((line_ends, ctrl_c, reader_gone), g)
        texts_into_closed_pipe(g.virari)
    return host_run.finish()


if __name__ == "__main__":
    sys.exit(main())
