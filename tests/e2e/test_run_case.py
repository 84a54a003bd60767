#!/usr/bin/env python3
"""The case driver itself: it must pass a case that holds, and fail, with a readable reason,
every kind of broken expectation (a driver that always passes would hide every fault)."""
import os
import subprocess
import sys
import tempfile

import host_run
from host_run import check

HELLO = """        .target zr32
_start: LI r1, 1
        LI r2, 1
        LI r3, text
        LI r4, 3
        SYS
        LI r1, 0
        LI r2, 4
        SYS
        .data
text:   .ascii "hi\\n"
"""
LOOP = "        .target zr32\n_start: BRA _start\n"
HELLO_THEN_LOOP = HELLO.replace("        LI r1, 0\n        LI r2, 4\n        SYS\n", "spin:   BRA spin\n")
ECHO = """        .target vm32
_start: PUSH 2          ; SYS_READ a line from standard input
        PUSH 0
        PUSH buf
        PUSH 64
        SYS 4
        POPACC
        PUSH 1          ; SYS_WRITE it back
        PUSH 1
        PUSH buf
        PUSHACC
        SYS 4
        DROP
        HALT
        .data
buf:    .space 64
"""

# (expectation lines, program, extra driver options, passes?, text the report must contain)
CASES = [
    ("; @stdout: hi\n; @exit: 4\n", HELLO, [], True, "ok"),
    ("; @stdout: ho\n; @exit: 4\n", HELLO, [], False, "-ho"),
    ("; @stdout: hi\n", HELLO, [], False, "exit status 4, expected 0"),
    ("; @stdout-raw: hi\n; @exit: 4\n", HELLO, [], False, "stdout differs"),
    ("; @stdout: hi\n; @stderr: x\n; @exit: 4\n", HELLO, [], False, "stderr differs"),
    ("; @stdout: hi\n; @exit: 4\n; @expect-file: out.txt a\n", HELLO, [], False,
     "file out.txt was not created"),
    ("; @stdout: hi\n; @exit: 4\n; @file: in.txt x\n; @expect-no-file: in.txt\n", HELLO, [],
     False, "file in.txt exists"),
    ("; @stdout: hi\n; @exit: 4\n; @file: in.txt x\\n\n; @expect-file: in.txt x\\n\n", HELLO, [],
     True, "ok"),
    ("; @options: --stats\n; @stdout: hi\n; @exit: 4\n"
     "; @stderr: [tuqrun] c.zre: ZR-32, 8 instructions, 15 cycles = 0.000 s at 25.0 MHz; host X s\n",
     HELLO, [], True, "ok"),
    ("; @stdin: abc\\nrest\n; @stdout: abc\n; @exit: 4\n", ECHO, [], True, "ok"),
    ("; @stdout: nothing\n", LOOP, ["--timeout", "1"], False, "no end within 1.0 s"),
    # A failure shows all the program wrote, also when it had to be stopped.
    ("; @stdout: ho\n; @exit: 4\n", HELLO, [], False,
     "the program's output (exit status 4):\n--- stdout (3 bytes):\nhi\n--- stderr (0 bytes):\n"),
    ("; @stdout: nothing\n", HELLO_THEN_LOOP, ["--timeout", "3"], False,
     "the program's output (until then):\n--- stdout (3 bytes):\nhi\n"),
    ("; @assemble-error: undefined label\n", HELLO, [], False, "exited with 0, expected 1"),
    ("; @assemble-error: undefined label 'nope'\n", LOOP + "JMP nope\n", [], True, "ok"),
    ("; @stdout: hi\n; @bogus: 1\n", HELLO, [], False, "unknown expectation @bogus"),
]


def main():
    a = host_run.arguments()
    driver = os.path.join(os.path.dirname(os.path.abspath(__file__)), "run_case.py")
    passed_on = ["--prefix", a.prefix] + (["--windows"] if a.windows else [])
    with tempfile.TemporaryDirectory() as d:
        for marks, program, options, passes, text in CASES:
            path = os.path.join(d, "c.s")
            with open(path, "w") as f:
                f.write(marks + program)
            r = subprocess.run([sys.executable, driver, "--virari", a.virari, "--asm", a.asm, path]
                               + passed_on
                               + options, capture_output=True, text=True, timeout=120)
            check((r.returncode == 0) == passes and text in r.stdout,
                  f"case {marks!r}: driver exit {r.returncode}, output:\n{r.stdout}{r.stderr}")
    return host_run.finish()


if __name__ == "__main__":
    sys.exit(main())
