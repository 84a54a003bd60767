#!/usr/bin/env python3
"""virari-asm's messages through the real binary: every error of a file in one run, in source
order, at the right file:line:col through nested includes, the stop after 50 errors, the
warnings for what is legal but probably wrong, hostile lines (deep expressions, control bytes),
and the program's own label before a library's at the same address."""
import os
import re
import subprocess
import sys
import tempfile

import host_run
from host_run import check

HEADER = re.compile(r"^\S.*?:\d+:\d+: (error|warning): |^\S+: error: ")

# (files, the file to assemble, the message lines expected in order: only the
# "FILE:LINE:COL: KIND: TEXT" lines, not the source line and caret under each)
CASES = [
    # Errors of every stage in one run, in source order: the lexer's, the parser's, the
    # layout's (an undefined label), and the one after an .equ whose expression failed is not
    # repeated at its use.
    ({"t.s": ".target zr32\nFOO r1\nLI r1, 'ab'\nADD r1, r2\nLI r1, nowhere\n"
             ".equ bad, 1 +\nLI r2, bad\nBRA.S 0x1000 + 4 * 5000\nHALT\n"},
     "t.s", ["t.s:2:1: error: unknown mnemonic 'FOO'",
             "t.s:3:8: error: a character literal holds one character",
             "t.s:4:1: error: ADD takes 3 operands: ADD rd, rs1, rs2 + EXPR",
             "t.s:5:8: error: undefined label 'nowhere'",
             "t.s:6:13: error: expected an expression, found the end of the operand",
             "t.s:8:1: error: branch target is out of reach of the short form"]),
    # Errors inside includes two levels deep name their own file and line, and the lines of
    # the including file after them keep theirs.
    ({"p.s": ".target zr32\n.include \"lib/a.s\"\nFOO\nx: NOP\nBRA x\n",
      "lib/a.s": "NOP\n.include \"deep/b.s\"\nBAR r1\n",
      "lib/deep/b.s": "b: NOP\nLI r3, (1\nb: NOP\n"},
     "p.s", ["lib/deep/b.s:2:8: error: expected ')', found the end of the operand",
             "lib/deep/b.s:3:1: error: duplicate label 'b' (first defined at line 1)",
             "lib/a.s:3:1: error: unknown mnemonic 'BAR'",
             "p.s:3:1: error: unknown mnemonic 'FOO'"]),
    # A label defined in the including file names that file.
    ({"p.s": ".target zr32\n.include \"l.s\"\nf: NOP\n", "l.s": "f: RET\n"},
     "p.s", ["p.s:3:1: error: duplicate label 'f' (first defined at l.s:1)"]),
    # Warnings: a label of the program nobody uses (not _start, not a library's), and a file
    # included twice (once, not again for the files it includes).  Warnings alone assemble.
    ({"p.s": ".target zr32\n_start: CALL f\nspare: HALT\n.include \"l.s\"\n.include \"./l.s\"\n",
      "l.s": "f: RET\n.include \"m.s\"\n", "m.s": "g: RET\n"},
     "p.s", ["p.s:3:1: warning: label 'spare' is never used",
             "p.s:5:1: warning: './l.s' is included a second time (first at p.s:4)",
             "./l.s:1:1: error: duplicate label 'f' (first defined at l.s:1)",
             "./m.s:1:1: error: duplicate label 'g' (first defined at m.s:1)"]),
    ({"p.s": ".target vm32\nloop: JMP loop\nend:\n"}, "p.s",
     ["p.s:3:1: warning: label 'end' is never used"]),
    # A missing include is one error: the labels it would have defined are not reported.
    ({"p.s": ".target zr32\n.include \"gone.s\"\nLI r1, SYS_EXIT\nFOO\n"},
     "p.s", ["p.s:2:1: error: cannot open 'gone.s': No such file or directory",
             "p.s:4:1: error: unknown mnemonic 'FOO'"]),
    # At most 50 errors, then one line that says the run stopped.
    ({"t.s": ".target zr32\n" + "FOO\n" * 80}, "t.s",
     ["t.s:%d:1: error: unknown mnemonic 'FOO'" % n for n in range(2, 52)] +
     ["t.s: error: too many errors; stopped after 50"]),
    # Hostile lines: nesting past 256 levels is an error at the token that passes it, never a
    # crash of the host stack, whether parentheses, unary minus or a chain of additions.
    ({"t.s": ".target zr32\nLI r1, " + "(" * 10000 + "1" + ")" * 10000 + "\n"}, "t.s",
     ["t.s:2:264: error: the expression nests too deeply (more than 256 levels)"]),
    ({"t.s": ".target zr32\nLI r1, " + "-" * 30000 + "1\n"}, "t.s",
     ["t.s:2:264: error: the expression nests too deeply (more than 256 levels)"]),
    ({"t.s": ".target zr32\n.word 1" + "+1" * 30000 + "\n"}, "t.s",
     ["t.s:2:518: error: the expression nests too deeply (more than 256 levels)"]),
    ({"t.s": ".target zr32\nLI r1, " + "(" * 256 + "1" + ")" * 256 + "\nHALT\n"}, "t.s", []),
]


def assemble(asm, files, main, *options):
    with tempfile.TemporaryDirectory() as d:
        for name, text in files.items():
            path = os.path.join(d, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(text.encode() if isinstance(text, str) else text)
        r = subprocess.run(host_run.command(asm, main, "-o", "out.zre", *options), cwd=d,
                           capture_output=True, timeout=120)
        out = os.path.join(d, "out.zre")
        data = open(out, "rb").read() if os.path.exists(out) else None
        extra = {}
        for name in os.listdir(d):
            if name.endswith(".map"):
                extra[name] = open(os.path.join(d, name)).read()
        return r.returncode, host_run.console(r.stderr).decode(errors="replace"), data, extra


def main():
    opts = host_run.arguments()
    asm, dis, dbg = opts.asm, opts.dis, opts.dbg

    for files, name, expected in CASES:
        status, err, data, _ = assemble(asm, files, name)
        headers = [line for line in err.splitlines() if HEADER.match(line)]
        errors = any(": error: " in line for line in expected)
        check(headers == expected and status == (1 if errors else 0) and
              (data is None) == errors,
              f"{list(files)[0]}: got status {status}, messages\n" + "\n".join(headers[:60]) +
              "\nexpected\n" + "\n".join(expected))

    # The caret stands under the column, after tabs and escaped bytes.
    status, err, _, _ = assemble(asm, {"t.s": ".target zr32\n\tLI r1,\t(2\n"}, "t.s")
    check(err == "t.s:2:9: error: expected ')', found the end of the operand\n"
                 "    \tLI r1,\t(2\n    \t      \t^\n", f"caret after tabs: {err!r}")

    # Control bytes in a file name and in a source line are shown escaped, never sent raw to
    # the terminal; the caret counts each as the four columns it takes.
    # (Windows file names cannot hold control bytes: there the line alone has them.)
    name = "t\x1b[2J.s" if not host_run.WINDOWS else "t.s"
    shown = name.replace("\x1b", "\\x1B")
    status, err, _, _ = assemble(asm, {name: b".target zr32\nLI r1, \x07 \x1b[31m\n"}, name)
    check(status == 1 and "\x1b" not in err and "\x07" not in err and
          err == f"{shown}:2:8: error: unexpected character '\\x07'\n"
                 "    LI r1, \\x07 \\x1B[31m\n"
                 "           ^\n", f"control bytes: {err!r}")
    r = subprocess.run(host_run.command(asm, "no\x1bpe.s"), capture_output=True, timeout=60)
    check(b"\x1b" not in r.stderr and b"no\\x1Bpe.s" in r.stderr,
          f"control bytes in a missing file's name: {r.stderr!r}")

    # A library included first ends where the program's code begins: both name the address,
    # and the program's own name is the one the map gives first, so the disassembler and the
    # debugger, which read the map, show it.
    with tempfile.TemporaryDirectory() as d:
        for name, text in (("p.s", ".target zr32\n.include \"l.s\"\nmain: CALL lib_fn\nBRA main\n"),
                           ("l.s", "lib_fn: RET\nlib_end:\n")):
            with open(os.path.join(d, name), "w") as f:
                f.write(text)
        r = subprocess.run(host_run.command(asm, "-g", "p.s", "-o", "p.zre"), cwd=d,
                           capture_output=True, timeout=60)
        labels = re.findall(r"^label 00001004 (\S+)$",
                            open(os.path.join(d, "p.map")).read() if r.returncode == 0 else "",
                            re.M)
        check(labels == ["main", "lib_end"], f"map labels at 0x1004: {labels} {r.stderr!r}")
        r = subprocess.run(host_run.command(dis, "p.zre"), cwd=d, capture_output=True, timeout=60)
        listing = host_run.console(r.stdout).decode()
        check("main:\n" in listing and "lib_end:" not in listing, f"virari-dis:\n{listing}")
        r = subprocess.run(host_run.command(dbg, "-ex", "break *0x1004", "p.zre"), cwd=d,
                           capture_output=True, timeout=60)
        out = host_run.console(r.stdout).decode()
        check(out.startswith("Breakpoint 1 at 0x00001004 <main> p.s:3\n"), f"virari-dbg: {out!r}")
    return host_run.finish()


if __name__ == "__main__":
    sys.exit(main())
