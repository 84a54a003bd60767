#!/usr/bin/env python3
"""A console write whose reader has gone: the runner is not killed, every write still returns
the length asked for, and the guest goes on to write its file and exit normally."""
import argparse
import os
import subprocess
import sys
import tempfile

PROGRAM = r"""
.target zr32
_start:
    LI r1, 2            ; wait for the go-ahead: by then nobody reads standard output
    LI r2, 0
    LI r3, line
    LI r4, 16
    SYS
    LI r10, 200
again:
    LI r1, 1
    LI r2, 1
    LI r3, text
    LI r4, 2
    SYS
    LI r4, 2
    BNE r1, r4, wrong
    SUB r10, r10, 1
    BNE r10, r0, again
    LI r1, 3
    LI r2, name
    LI r3, 1
    SYS
    MOV r2, r1
    LI r1, 1
    LI r3, text
    LI r4, 2
    SYS
    LI r1, 1
    LI r2, 2
    LI r3, still
    LI r4, 11
    SYS
    LI r1, 0
    HALT
wrong:
    LI r1, 0
    LI r2, 1
    SYS
.data
line:  .space 16
text:  .ascii "x\n"
still: .ascii "still here\n"
name:  .asciz "after.txt"
"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--virari", required=True)
    parser.add_argument("--build-dir", required=True)
    a = parser.parse_args()
    asm = os.path.join(a.build_dir, "virari-asm")
    with tempfile.TemporaryDirectory(prefix="virari-pipe-") as d:
        with open(os.path.join(d, "pipe.s"), "w") as f:
            f.write(PROGRAM)
        subprocess.run([asm, "pipe.s", "-o", "pipe.zre"], cwd=d, check=True)
        proc = subprocess.Popen([a.virari, "pipe.zre"], cwd=d, stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        proc.stdout.close()  # the reader goes away before the first write
        _, err = proc.communicate(b"go\n", timeout=60)
        failures = []
        if proc.returncode != 0:
            failures.append(f"exit status {proc.returncode}, expected 0")
        if err != b"still here\n":
            failures.append(f"stderr {err!r}")
        path = os.path.join(d, "after.txt")
        if not os.path.exists(path) or open(path, "rb").read() != b"x\n":
            failures.append("after.txt is missing or wrong")
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
