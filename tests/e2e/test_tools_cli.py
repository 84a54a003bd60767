#!/usr/bin/env python3
"""virari-asm and virari-dis command lines through the real binaries: options, standard input
and output, include folders, whole-message texts (source line and caret, warnings, no knock-on
errors)."""
import os
import subprocess
import sys
import tempfile

import host_run
from host_run import check




HALT_VM = ".target vm32\nHALT\n"


def run_tool(cmd, **options):
    return subprocess.run(host_run.PREFIX + cmd, **options)


def main():
    opts = host_run.arguments()
    asm, dis = opts.asm, opts.dis
    d = tempfile.mkdtemp(prefix="virari-tools-")
    files = {
        "halt.s": HALT_VM,
        "bad.s": ".target zr32\n\tSW [r2], r1\n",
        "uses.s": ".target zr32\n.include \"lib.s\"\nLI r1, VALUE\nHALT\n",
        "inc1/lib.s": ".equ VALUE, 1\n",
        "inc2/lib.s": ".equ VALUE, 2\n",
        "beside/uses.s": ".target zr32\n.include \"lib.s\"\nLI r1, VALUE\nHALT\n",
        "beside/lib.s": ".equ VALUE, 3\n",
    }
    for name, text in files.items():
        os.makedirs(os.path.dirname(os.path.join(d, name)), exist_ok=True)
        with open(os.path.join(d, name), "w") as f:
            f.write(text)
    subprocess.run(host_run.command(asm, "halt.s", "-o", "halt.zre"), cwd=d, check=True, timeout=60)
    halt = open(os.path.join(d, "halt.zre"), "rb").read()
    asm_usage = "usage: virari-asm [-I DIR]... [-o PROGRAM.zre] [-g] [-l LISTING] SOURCE.s\n"
    dis_usage = "usage: virari-dis [-o LISTING.s] PROGRAM.zre\n"
    enoent = "No such file or directory"
    # The C runtime of Windows refuses to open a directory and says so in its own words.
    is_dir = "Permission denied" if host_run.WINDOWS else "Is a directory"

    # (command, standard input, exit status, standard output (a prefix when it ends in "..."),
    #  standard error)
    table = [
        ([asm, "--version"], b"", 0, "virari-asm 1.1\n", ""),
        ([asm, "--help"], b"", 0, asm_usage + "Assembles ZR-32...", ""),
        ([asm, "-h"], b"", 0, asm_usage + "...", ""),
        ([asm], b"", 1, "", asm_usage),
        ([asm, "--bogus"], b"", 1, "", "virari-asm: unknown option --bogus\n" + asm_usage),
        ([asm, "halt.s", "-o"], b"", 1, "", "virari-asm: -o needs a file name\n" + asm_usage),
        ([asm, "halt.s", "-I"], b"", 1, "", "virari-asm: -I needs a folder\n" + asm_usage),
        ([asm, "halt.s", "bad.s"], b"", 1, "", "virari-asm: more than one source file\n" + asm_usage),
        ([asm, "missing.s"], b"", 1, "", f"virari-asm: cannot open missing.s: {enoent}\n"),
        ([asm, "inc1"], b"", 1, "", f"virari-asm: cannot open inc1: {is_dir}\n"),
        ([asm, "halt.s", "-o", "nowhere/x.zre"], b"", 1, "",
         f"virari-asm: cannot write nowhere/x.zre: {enoent}\n"),
        ([asm, "bad.s"], b"", 1, "", "bad.s:2:5: error: expected a register (r0..r15, sp, fp), "
                                     "found '['\n    \tSW [r2], r1\n    \t   ^\n"),
        ([asm, "-"], b".target vm32\nHALT 1\n", 1, "",
         "<stdin>:2:1: error: HALT takes no operand\n    HALT 1\n    ^\n"),
        # A bad .target is the only error: the lines after it are not checked against a guess.
        ([asm, "-"], b".target vm3\nPUSH 1\nLI r1, 2\nFROB\n", 1, "",
         "<stdin>:1:9: error: unknown target 'vm3': expected zr32 or vm32\n"
         "    .target vm3\n            ^\n"),
        # What assembles but can only fault: a warning, and the file is written.
        ([asm, "-", "-o", "warned.zre"], b".target vm32\nPUSH 0\nSYS 9\nSYS 5\nSYS 0\n", 0, "",
         "<stdin>:3:1: warning: SYS 9 can only fault (Bad syscall): the count of words is 1 to 5\n"
         "    SYS 9\n    ^\n"
         "<stdin>:5:1: warning: SYS 0 can only fault (Bad syscall): the count of words is 1 to 5\n"
         "    SYS 0\n    ^\n"),
        ([asm, "-", "-o", "warned.zre"], b".target zr32\nBRA 0x1009\nCALL 4098\nJMP r1 + 3\n", 0, "",
         "<stdin>:2:1: warning: the target 4105 is no multiple of 4: taken, this can only fault "
         "(Misaligned pc)\n    BRA 0x1009\n    ^\n"
         "<stdin>:3:1: warning: the target 4098 is no multiple of 4: taken, this can only fault "
         "(Misaligned pc)\n    CALL 4098\n    ^\n"),
        ([dis, "--version"], b"", 0, "virari-dis 1.1\n", ""),
        ([dis, "--help"], b"", 0, dis_usage + "Prints the header...", ""),
        ([dis, "-h"], b"", 0, dis_usage + "...", ""),
        ([dis], b"", 1, "", dis_usage),
        ([dis, "-x"], b"", 1, "", "virari-dis: unknown option -x\n" + dis_usage),
        ([dis, "halt.zre", "-o"], b"", 1, "", "virari-dis: -o needs a file name\n" + dis_usage),
        ([dis, "halt.zre", "halt.zre"], b"", 1, "", "virari-dis: more than one program\n" + dis_usage),
        ([dis, "missing.zre"], b"", 1, "", f"virari-dis: cannot open missing.zre: {enoent}\n"),
        ([dis, "inc1"], b"", 1, "", f"virari-dis: cannot open inc1: {is_dir}\n"),
        ([dis, "-"], halt, 0, "; <stdin>: TUQ-VM32 program, entry 0x00001000\n...", ""),
        ([dis, "-"], b"not a program", 1, "", "virari-dis: <stdin> is not a ZRE program\n"),
        ([dis, "halt.zre", "-o", "nowhere/x.s"], b"", 1, "",
         f"virari-dis: cannot write nowhere/x.s: {enoent}\n"),
    ]
    for cmd, stdin, status, out, err in table:
        r = run_tool(cmd, cwd=d, input=stdin, capture_output=True, timeout=60)
        got_out = host_run.console(r.stdout).decode(errors="replace")
        got_err = host_run.console(r.stderr).decode(errors="replace")
        shown = " ".join(os.path.basename(c) if i == 0 else c for i, c in enumerate(cmd))
        out_ok = got_out.startswith(out[:-3]) if out.endswith("...") else got_out == out
        check(r.returncode == status and out_ok and got_err == err,
              f"{shown} (stdin {stdin[:30]!r}): expected {status}, {out!r}, {err!r}; "
              f"got {r.returncode}, {got_out[:300]!r}, {got_err!r}")

    # Standard input to standard output, then the listing back through both pipes.
    r = run_tool([asm, "-"], input=HALT_VM.encode(), capture_output=True, cwd=d)
    check(r.returncode == 0 and r.stdout == halt, f"asm - to standard output: {r.stderr!r}")
    r = run_tool([dis, "-", "-o", "-"], input=halt, capture_output=True, cwd=d)
    again = run_tool([asm, "-", "-o", "-"], input=r.stdout, capture_output=True, cwd=d)
    check(again.returncode == 0 and again.stdout == halt, "dis - | asm - gives the same file")
    r = run_tool([dis, "halt.zre", "-o", "halt.lst"], cwd=d, capture_output=True)
    check(r.returncode == 0 and r.stdout == b"" and
          open(os.path.join(d, "halt.lst")).read().startswith("; halt.zre: TUQ-VM32"),
          "dis -o FILE writes the listing there")

    # Include search: beside the including file, then each -I folder in order.
    def included_value(cmd):
        r = run_tool(cmd + ["-o", "-"], cwd=d, capture_output=True)
        if r.returncode != 0:
            return r.stderr.decode()
        return int.from_bytes(r.stdout[40:44], "little") & 0x1FFF

    check(included_value([asm, "-I", "inc1", "-Iinc2", "uses.s"]) == 1, "first -I folder first")
    check(included_value([asm, "-I", "inc2", "-I", "inc1", "uses.s"]) == 2, "-I order kept")
    check(included_value([asm, "-I", "inc1", "beside/uses.s"]) == 3, "the file's folder first")
    r = run_tool([asm, "uses.s"], cwd=d, capture_output=True)
    check(r.returncode == 1 and r.stderr.startswith(
        f"uses.s:2:1: error: cannot open 'lib.s': {enoent}".encode()), f"{r.stderr!r}")

    return host_run.finish()


if __name__ == "__main__":
    sys.exit(main())
