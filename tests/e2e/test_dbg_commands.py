#!/usr/bin/env python3
"""virari-dbg's gdb habits through the real binary: conditional and temporary breakpoints,
ignore counts, enable/disable/delete lists, breakpoint command lists, set, C expressions with
their errors, unique command prefixes and help, -batch and source, backtraces through leaves
and to the outermost frame, the bounded disassembly, Ctrl-C (through pipes on every host, a
Windows build's by a console control event) and, at a terminal, Ctrl-C and Tab."""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import host_run
from host_run import check, expect
from test_dbg import VM32, ZR32, Tools

# A call chain with a leaf that has no frame (it returns with RET); the program's own ENTER
# builds the outermost frame on TUQ-VM32.
ZR32_CHAIN = """\
        .target zr32
_start: CALL    f
        LI      r1, 0
        LI      r2, 0
        SYS
f:      ENTER   0
        CALL    g
        LEAVE
g:      ENTER   8
        CALL    leaf
        LEAVE
leaf:   LI      r5, 1
        RET
"""
# 0x1000 CALL f  0x1008 LI  ...  f 0x1014: ENTER, 0x1018 CALL g (8), 0x1020 LEAVE;
# g 0x1024: ENTER, 0x1028 CALL leaf, 0x1030 LEAVE; leaf 0x1034: LI, 0x1038 RET

VM32_CHAIN = """\
        .target vm32
_start: ENTER   8
        CALL    f
        PUSH    0
        PUSH    0
        SYS     2
f:      ENTER   0
        PUSH    1
        DROP
        LEAVE
"""
# 0x1000 ENTER  0x1005 CALL f  0x100A PUSH ...  f 0x1016: ENTER, 0x101B PUSH, 0x1020 DROP

LOOP = """\
        .target zr32
_start: LI      r1, 0
loop:   ADD     r1, r1, 1
        BRA     loop
"""

# Prompts, then waits for a line of standard input in SYS_READ (at 0x102C) and writes it back.
READ_LINE = """\
        .target zr32
_start: LI      r1, 1
        LI      r2, 1
        LI      r3, prompt
        LI      r4, 2
        SYS
        LI      r1, 2
        LI      r2, 0
        LI      r3, buf
        LI      r4, 64
        SYS
        ADD     r4, r1, 0
        LI      r1, 1
        LI      r2, 1
        LI      r3, buf
        SYS
        LI      r1, 0
        LI      r2, 0
        SYS
        .data
prompt: .ascii  "> "
buf:    .space  64
"""

# (name, program, commands, standard output)
TABLE = [
    ("conditions, given with break and checked at every crossing", "z",
     "break *0x103C if $r6 != 7\nbreak *0x1028 if *0x1050 == 49 && $r4 == 3\n"
     "info breakpoints\nrun\n",
     "Breakpoint 1 at 0x0000103C\nBreakpoint 2 at 0x00001028\n"
     "Num  Type        Disp  Enb  What\n1    breakpoint  keep  y    0x0000103C\n"
     "     stop only if $r6 != 7\n2    breakpoint  keep  y    0x00001028\n"
     "     stop only if *0x1050 == 49 && $r4 == 3\n\nBreakpoint 2, 0x00001028\n"
     "=> 0x00001028:  SYS\n"),
    ("disable and enable by range, delete a list, tbreak", "z",
     "break *0x1004\nbreak *0x1038\ntbreak *0x1040\ndisable 1-2\ninfo breakpoints\nrun\n"
     "enable 2\ndelete 1 3\ninfo breakpoints\nrun\n",
     "Breakpoint 1 at 0x00001004\nBreakpoint 2 at 0x00001038\n"
     "Temporary breakpoint 3 at 0x00001040\nNum  Type        Disp  Enb  What\n"
     "1    breakpoint  keep  n    0x00001004\n2    breakpoint  keep  n    0x00001038\n"
     "3    breakpoint  del   y    0x00001040\n\nTemporary breakpoint 3, 0x00001040\n"
     "=> 0x00001040:  SW      r1, [fp - 4]\nNo breakpoint number 3.\n"
     "Num  Type        Disp  Enb  What\n2    breakpoint  keep  y    0x00001038\n"
     "\nBreakpoint 2, 0x00001038\n=> 0x00001038:  ENTER   8\n"),
    ("command lists (silent, continue ends the list), set of registers and memory", "z",
     "break *0x1004\ncommands\nsilent\nprint $r6\nset $r6 = 9\ncontinue\nprint 666\nend\n"
     "break *0x1040\ncommands 2\nprint $r1\nend\nrun\n"
     "set {int} 0x1050 = -2\nset {short} 0x1054 = 0x4948\nset {char} 0x1056 = '!'\n"
     "print {int} 0x1050\nx/s 0x1054\nset var $pc = $pc + 4\nprint $pc\ncontinue\n",
     "Breakpoint 1 at 0x00001004\nBreakpoint 2 at 0x00001040\n$1 = 0x00000007 (7)\n"
     "\nBreakpoint 2, 0x00001040\n=> 0x00001040:  SW      r1, [fp - 4]\n$2 = 0x00000051 (81)\n"
     "$3 = 0xFFFFFFFE (-2)\n0x00001054:  \"HI!\"\n$4 = 0x00001044 (4164)\n"
     "HI![program exited with status 42]\n"),
    ("ignore counts, a condition that cannot be read stops and says why", "z",
     "break *0x1004\nrun\nignore 1 2\ninfo breakpoints\nignore 1 0\ncondition 1 1/0\nrun\n"
     "condition 1\ninfo breakpoints\n",
     "Breakpoint 1 at 0x00001004\n\nBreakpoint 1, 0x00001004\n"
     "=> 0x00001004:  CALL    0x00001038\nWill ignore next 2 crossings of breakpoint 1.\n"
     "Num  Type        Disp  Enb  What\n1    breakpoint  keep  y    0x00001004\n"
     "     hit 1 time\n     will ignore next 2 crossings\n"
     "Will stop next time breakpoint 1 is reached.\n"
     "Error in testing condition for breakpoint 1:\nDivision by zero\n"
     "\nBreakpoint 1, 0x00001004\n=> 0x00001004:  CALL    0x00001038\n"
     "Breakpoint 1 now unconditional.\nNum  Type        Disp  Enb  What\n"
     "1    breakpoint  keep  y    0x00001004\n     hit 2 times\n"),
    ("a temporary breakpoint's commands run once it is gone", "v",
     "tbreak *0x1046\ncommands\nprint $acc + 1\ninfo breakpoints\nend\nrun\n",
     "Temporary breakpoint 1 at 0x00001046\n\nTemporary breakpoint 1, 0x00001046\n"
     "=> 0x00001046:  MUL\n$1 = 0x00000001 (1)\nNo breakpoints or watchpoints.\n"),
    ("an ignore count passes crossings, then stops", "v",
     "break *0x1046\nignore 1 1\nrun\ninfo breakpoints\n",
     "Breakpoint 1 at 0x00001046\nWill ignore next 1 crossing of breakpoint 1.\nok\n"
     "[program exited with status 42]\nNum  Type        Disp  Enb  What\n"
     "1    breakpoint  keep  y    0x00001046\n     hit 1 time\n"),
    ("the messages of misuse", "z",
     "break *0x1004 if nosuch\ncondition 9 1\ncondition x\nignore 1\ncommands 7\n"
     "set $r0 = 1\nset $r16 = 1\nset {int} 0x10 = 1\nset {float} 0x1050 = 1\nset 3\n"
     "delete x-2\ndi\ninfo\nfrobnicate 1\n",
     "no symbol \"nosuch\" (the program has no map)\nNo breakpoint number 9.\n"
     "Bad breakpoint number 'x'.\nNo breakpoint number 1.\nNo breakpoint number 7.\n"
     "r0 is always zero\nno register $r16\nCannot access memory at address 0x00000010\n"
     "no type \"float\" (int, short or char)\n"
     "set what? (set $REGISTER = EXPR, set {int} ADDR = EXPR)\n"
     "Bad breakpoint number 'x-2'.\n"
     "Ambiguous command \"di\": disable, disassemble, display.\n"
     "Undefined info command: \"\".  Try \"help\".\n"
     "Undefined command: \"frobnicate\".  Try \"help\".\n"),
    ("unique prefixes, gdb's short names, help COMMAND", "z",
     "brea *0x1038\nru\nfini\nwher\ndis 1\ninfo brea\nhelp ign\nhelp nothing\n",
     "Breakpoint 1 at 0x00001038\n\nBreakpoint 1, 0x00001038\n=> 0x00001038:  ENTER   8\n"
     "Run till exit from 0x00001038\n=> 0x0000100C:  SW      r1, [0x00001050]\n"
     "#0  0x0000100C\nNum  Type        Disp  Enb  What\n1    breakpoint  keep  n    0x00001038\n"
     "     hit 1 time\nignore N COUNT\nPass breakpoint N COUNT times without stopping.\n"
     "Undefined command: \"nothing\".  Try \"help\".\n"),
    ("nexti and finish pass a false condition and use up a crossing to ignore on the way",
     "z",
     "break *0x1040 if $r6 == 8\nbreak *0x103C\nignore 2 1\nstart\nnexti 2\ninfo breakpoints\n"
     "run\nstepi\nstepi\nignore 2 1\nfinish\ninfo breakpoints\n",
     "Breakpoint 1 at 0x00001040\nBreakpoint 2 at 0x0000103C\n"
     "Will ignore next 1 crossing of breakpoint 2.\n=> 0x00001000:  LI      r6, 7\n"
     "=> 0x0000100C:  SW      r1, [0x00001050]\nNum  Type        Disp  Enb  What\n"
     "1    breakpoint  keep  y    0x00001040\n     stop only if $r6 == 8\n"
     "2    breakpoint  keep  y    0x0000103C\n     hit 1 time\n"
     "\nBreakpoint 2, 0x0000103C\n=> 0x0000103C:  MUL     r1, r6, r6\n"
     "=> 0x00001040:  SW      r1, [fp - 4]\n=> 0x00001044:  LEAVE\n"
     "Will ignore next 1 crossing of breakpoint 2.\n"
     "Run till exit from 0x00001044\n=> 0x0000100C:  SW      r1, [0x00001050]\n"
     "Num  Type        Disp  Enb  What\n1    breakpoint  keep  y    0x00001040\n"
     "     stop only if $r6 == 8\n2    breakpoint  keep  y    0x0000103C\n"
     "     hit 2 times\n     will ignore next 1 crossing\n"),
    ("two breakpoints at one place are both counted, the first announced", "z",
     "break *0x1040 if $r6 == 7\nbreak *0x1040\nrun\ninfo breakpoints\n",
     "Breakpoint 1 at 0x00001040\nBreakpoint 2 at 0x00001040\n\nBreakpoint 1, 0x00001040\n"
     "=> 0x00001040:  SW      r1, [fp - 4]\nNum  Type        Disp  Enb  What\n"
     "1    breakpoint  keep  y    0x00001040\n     stop only if $r6 == 7\n     hit 1 time\n"
     "2    breakpoint  keep  y    0x00001040\n     hit 1 time\n"),
    ("nexti runs over a call, stepi into it", "z",
     "start\nnexti 2\nstart\nni\nsi\n",
     "=> 0x00001000:  LI      r6, 7\n=> 0x0000100C:  SW      r1, [0x00001050]\n"
     "=> 0x00001000:  LI      r6, 7\n=> 0x00001004:  CALL    0x00001038\n"
     "=> 0x00001038:  ENTER   8\n"),
    ("the end of the address space ends a disassembly", "z",
     "disassemble 0xFFFFFFF0,0xFFFFFFFF\nx/3i 0xFFFFFFFC\n",
     "Dump of code from 0xFFFFFFF0:\n" + "".join(
         f"   0x{a:08X}:  (outside guest memory)\n" for a in range(0xFFFFFFF0, 0x100000000, 4))
     + "End of dump.\n   0xFFFFFFFC:  (outside guest memory)\n"),
    ("backtrace from a leaf without a frame, finish out of it", "chain_z",
     "break *0x1034\nrun\nbacktrace\nstepi\nbt\nbt 2\nfinish\nbt\n",
     "Breakpoint 1 at 0x00001034\n\nBreakpoint 1, 0x00001034\n=> 0x00001034:  LI      r5, 1\n"
     "#0  0x00001034\n#1  0x00001030\n#2  0x00001020\n#3  0x00001008\n"
     "=> 0x00001038:  RET\n#0  0x00001038\n#1  0x00001030\n#2  0x00001020\n#3  0x00001008\n"
     "#0  0x00001038\n#1  0x00001030\n(More stack frames follow...)\n"
     "Run till exit from 0x00001038\n=> 0x00001030:  LEAVE\n"
     "#0  0x00001030\n#1  0x00001020\n#2  0x00001008\n"),
    ("backtrace on TUQ-VM32 ends at the program's own outermost frame", "chain_v",
     "break *0x1016\nrun\nbt\nstepi\nbt\nfinish\nbt\nfinish\n",
     "Breakpoint 1 at 0x00001016\n\nBreakpoint 1, 0x00001016\n=> 0x00001016:  ENTER   0\n"
     "#0  0x00001016\n#1  0x0000100A\n=> 0x0000101B:  PUSH    1\n#0  0x0000101B\n#1  0x0000100A\n"
     "Run till exit from 0x0000101B\n=> 0x0000100A:  PUSH    0\n#0  0x0000100A\n"
     "\"finish\" not meaningful in the outermost frame.\n"),
]

# (expression, what print shows): C's precedence and associativity, 32-bit int values.
EXPRESSIONS = [
    ("1 + 2 * 3", "7"), ("(1 + 2) * 3", "9"), ("10 - 4 - 3", "3"), ("-7 / 2", "-3"),
    ("-7 % 2", "-1"), ("7 / -2 * 2", "-6"), ("1 << 4 | 1", "17"), ("1 << 2 + 1", "8"),
    ("-16 >> 2", "-4"), ("5 > 3 && 2 < 1 || !0", "1"), ("1 || 1 / 0 == 0", "1"),
    ("~0", "-1"), ("!5", "0"), ("- -3", "3"), ("6 & 3 ^ 5 | 8", "15"), ("3 == 3 != 0", "1"),
    ("3 > 2 > 1", "0"), ("1 < 2 == 1", "1"), ("0 && *0", "0"), ("0x7FFFFFFF + 1", "-2147483648"), ("0xFFFFFFFF * 2", "-2"),
    ("-2147483648 / -1", "-2147483648"), ("'a' + 1", "98"), ("*0x1050", "0"),
    ("{char} 0x1054", "111"), ("{short}(0x1050 + 4)", "27503"), ("*(0x1054) >> 8 & 0xFF", "107"),
    ("{unsigned char}0x1056 - 11", "-1"), ("$pc - $sp < 0", "1"), ("$r6 + 010", "8"),
]
EXPRESSION_ERRORS = [
    ("1 +", "the expression ends too soon"), ("1 / 0", "Division by zero"),
    ("5 % (2 - 2)", "Division by zero"), ("(1 + 2", "\"(\" without its \")\""),
    ("1 2", "syntax error in expression, near \"2\""), ("3 $", "syntax error in expression, near \"$\""),
    ("$acc", "no register $acc"), ("*0x10", "Cannot access memory at address 0x00000010"),
    ("{int} 0xFFFFFFFE", "Cannot access memory at address 0xFFFFFFFE"),
    ("1 << 32", "shift count 32 is not 0 to 31"), ("0x100000000", "number 0x100000000 does not "
                                                   "fit in 32 bits"),
    ("12abc", "invalid number \"12abc\""), ("{long long} 4", "no type \"long long\" (int, short "
                                                         "or char)"),
    ("{int 4", "\"{\" without its \"}\""), ("nowhere * 2", "no symbol \"nowhere\" (the program "
                                                         "has no map)"),
    ("", "missing value"),
]


def assemble_programs(t):
    for name, text in (("z", ZR32), ("v", VM32), ("chain_z", ZR32_CHAIN),
                       ("chain_v", VM32_CHAIN), ("loop", LOOP),
                       ("read_line", READ_LINE)):
        try:
            t.assemble(name, text, timeout=60)
        except (RuntimeError, subprocess.TimeoutExpired) as e:
            check(False, f"assembling {name}: {e}")


def test_table(t):
    for name, program, commands, stdout in TABLE:
        _, out, err = t.session(program, commands)
        expect(out.decode(), stdout, name)


def test_expressions(t):
    commands = "start\n" + "".join(f"print {e}\n" for e, _ in EXPRESSIONS + EXPRESSION_ERRORS)
    _, out, _ = t.session("z", commands)
    lines = out.decode().splitlines()[1:]
    for (e, want), line in zip(EXPRESSIONS, lines):
        got = re.fullmatch(r"\$\d+ = 0x[0-9A-F]{8} \((-?\d+)\)", line)
        expect(got.group(1) if got else line, want, f"print {e}")
    for (e, want), line in zip(EXPRESSION_ERRORS, lines[len(EXPRESSIONS):]):
        expect(line, want, f"print {e}")
    expect(len(lines), len(EXPRESSIONS) + len(EXPRESSION_ERRORS), "one line for each print")
    # print/F shows the value in one format only, as gdb does.
    _, out, _ = t.session("z", "print/x 255\nprint/d -1\nprint/u -1\nprint/o 8\nprint/t 10\n"
                          "print/t 0\nprint/c 65\np/x 1 +\nprint/q 1\n")
    expect(out.decode(), "$1 = 0xFF\n$2 = -1\n$3 = 4294967295\n$4 = 010\n$5 = 1010\n$6 = 0\n"
           "$7 = 65 \"A\"\nthe expression ends too soon\nBad format \"q\" (x, d, u, o, t or c).\n",
           "print/F")
    # The same expressions everywhere one is read: x, display, watch, break *EXPR, disassemble.
    _, out, _ = t.session("z", "break *(0x1000 + 2 * 0x1C)\nx/xw 0x1000 + 0x50\n"
                          "watch 0x1054 - 4,2 * 2\nwatch *0x1050\ndisassemble 0x1038,+(2 << 1)\nx/xw 1 / 0\n")
    expect(out.decode(), "Breakpoint 1 at 0x00001038\n0x00001050:  0x00000000\n"
           "Watchpoint 2: 0x00001050,4\nWatchpoint 3: 0x00001050,4\nDump of code from 0x00001038:\n"
           "   0x00001038:  ENTER   8\nEnd of dump.\nDivision by zero\n", "expressions in commands")


def test_batch_and_source(t):
    sub = os.path.join(t.dir, "sub.cmds")
    with open(sub, "w") as f:
        f.write("print 2\nsource missing.cmds\nprint 3\n")
    top = os.path.join(t.dir, "top.cmds")
    with open(top, "w") as f:
        f.write(f"print 1\nsource {sub}\nprint 4\nquit\nprint 5\n")
    loops = os.path.join(t.dir, "loops.cmds")
    with open(loops, "w") as f:
        f.write(f"source {loops}\n")
    # (arguments, standard input, status, standard output)
    for argv, stdin, status, stdout in (
            (["-batch", "z.zre"], b"print 99\n", 0, ""),
            (["-batch", "-ex", "run", "z.zre"], b"", 42, "ok\n[program exited with status 42]\n"),
            (["z.zre"], f"source {top}\nprint 6\n".encode(), 0,
             "$1 = 0x00000001 (1)\n$2 = 0x00000002 (2)\nmissing.cmds: No such file or directory.\n"
             "$3 = 0x00000003 (3)\n$4 = 0x00000004 (4)\n"),
            (["-x", loops, "-ex", "print 7", "z.zre"], b"", 0,
             f"{loops}: sources nested more than 16 deep.\n$1 = 0x00000007 (7)\n"),
    ):
        got = t.output([t.dbg, *argv], stdin)
        expect((got[0], got[1].decode()), (status, stdout), f"virari-dbg {' '.join(argv)}")
    # -x keeps its meaning: the commands, then the end, the guest's input left to the guest.
    cat = shutil.copy(os.path.join(t.opts.build_dir, "examples", "cat.zre"), t.dir)
    got = t.output([t.dbg, "-x", os.devnull, "-ex", "run", os.path.basename(cat)], b"typed\n")
    expect((got[0], got[1]), (0, b"typed\n[program exited with status 0]\n"), "-x and stdin")


def test_list(t):
    """list: around the pc, then on; around a location; around the stop after a run."""
    d = tempfile.mkdtemp(dir=t.dir)
    source = "".join(f"; line {n}\n" for n in range(1, 21)) + ZR32
    with open(os.path.join(d, "p.s"), "w") as f:
        f.write(source)
    r = subprocess.run(host_run.command(t.asm, "-g", "p.s", "-o", "p.zre"), cwd=d,
                       capture_output=True, timeout=60)
    check(r.returncode == 0, f"assembling with a map: {r.stderr!r}")
    lines = source.splitlines()

    def listing(first, last):
        return "".join(f"{n}\t{lines[n - 1]}\n" for n in range(first, last + 1))
    # _start is line 23, square line 34, the last line 40.
    got = t.output([t.dbg, "-ex", "list", "-ex", "list", "-ex", "list square", "-ex", "list",
                    "-ex", "break 25", "-ex", "run", "-ex", "list", "-ex", "list 1", "p.zre"],
                   cwd=d)[1].decode()
    want = (listing(18, 27) + listing(28, 37) + listing(29, 38) + listing(39, 40) +
            "Breakpoint 1 at 0x0000100C <_start+12> p.s:25\n\n"
            "Breakpoint 1, 0x0000100C <_start+12> p.s:25\n"
            "=> 0x0000100C <_start+12>:  SW      r1, [result]\n"
            "   p.s:25:         SW      r1, [result]\n" + listing(20, 29) +
            "no code at line 1\n")
    expect(got, want, "list")


def test_reverse_with_conditions(t):
    """reverse-continue passes the crossings whose condition fails or that are to be ignored,
    as continue does."""
    wc = shutil.copy(os.path.join(t.opts.build_dir, "examples", "wc.zre"), t.dir)
    with open(os.path.join(t.dir, "notes.txt"), "wb") as f:
        f.write(b"two words\n\tthen  three more\n\nend")
    argv = [os.path.basename(wc), "notes.txt"]
    t.output([t.dbg, "--record", "wc.log", *argv])
    # 0x1088 counts a newline in r9: it is crossed with r9 = 0, 1 and 2.
    _, out, _ = t.output([t.dbg, "--replay", "wc.log", "-ex", "break *0x1088 if $r9 == 2",
                          "-ex", "run", "-ex", "condition 1 $r9 != 1", "-ex", "reverse-continue",
                          "-ex", "print $r9", "-ex", "reverse-continue", *argv])
    expect(re.findall(rb"\$\d+ = .*|No more reverse-execution history\.", out),
           [b"$1 = 0x00000000 (0)", b"No more reverse-execution history."],
           "reverse-continue with a condition")
    # Crossings met going back use up an ignore count, as gdb has it: with one to ignore,
    # reverse-continue from the third crossing passes the second and stops at the first.
    _, out, _ = t.output([t.dbg, "--replay", "wc.log", "-ex", "break *0x1088", "-ex", "run",
                          "-ex", "continue", "-ex", "continue", "-ex", "ignore 1 1",
                          "-ex", "reverse-continue", "-ex", "print $r9", "-ex", "info breakpoints",
                          *argv])
    expect(re.findall(rb"\$\d+ = .*|hit \d+ times?|will ignore.*", out),
           [b"$1 = 0x00000000 (0)", b"hit 5 times"], "reverse-continue with an ignore count")


class Interruptible:
    """virari-dbg with its standard streams on pipes, and Ctrl-C for it: SIGINT on POSIX hosts;
    for a Windows build, the console control event, pressed by the helper console_ctrl_c on a
    console of the debugger's own when the helper's trigger file appears."""

    def __init__(self, t, program):
        if host_run.WINDOWS:
            helper = host_run.tool(t.opts.build_dir, "console_ctrl_c")
            argv = host_run.command(helper, "ctrl_c.trigger", t.dbg, program)
        else:
            argv = host_run.command(t.dbg, program)
        self.dir = t.dir
        self.p = subprocess.Popen(argv, cwd=t.dir, stdin=subprocess.PIPE, stdout=subprocess.PIPE)

    def ctrl_c(self):
        if host_run.WINDOWS:
            open(os.path.join(self.dir, "ctrl_c.trigger"), "w").close()
        else:
            self.p.send_signal(signal.SIGINT)

    def type(self, text):
        self.p.stdin.write(text)
        self.p.stdin.flush()

    def rest(self):
        """What the debugger writes until it ends, once its input has ended."""
        self.p.stdin.close()
        out = read_stream_until(self.p.stdout, None)
        self.p.wait(timeout=60)
        return host_run.console(out).decode()

    def close(self):
        if self.p.poll() is None:
            self.p.kill()
            self.p.wait()


def test_interrupt(t):
    """Ctrl-C stops a looping guest, and a guest waiting for console input inside SYS_READ: that
    one stops at the SYS with the call not made, and the call, made again after continue,
    reads the line that comes then, once.  Both ways of running: in long stretches, and one
    instruction at a time (a watchpoint on the prompt's bytes, which nothing writes)."""
    if not host_run.WINDOWS and not hasattr(signal, "SIGINT"):
        print("skipped: no interrupt to send on this host")
        return
    interrupted = rb"Interrupt\.\r?\n=> .*\n"
    for how, first in (("in stretches", b""), ("stepwise", b"watch 0x1060,2\n")):
        d = Interruptible(t, "loop.zre")
        try:
            d.type(first + b"run\n")
            time.sleep(0.5)  # into the loop
            d.ctrl_c()
            out = read_stream_until(d.p.stdout, interrupted)
            check(re.search(rb"=> 0x0000100[48]:", out), f"{how}: the loop stopped: {out!r}")
            d.type(b"print $r1 > 1000\n")
            expect(d.rest()[-21:], "$1 = 0x00000001 (1)\n", f"{how}: the loop ran before Ctrl-C")
        finally:
            d.close()
        d = Interruptible(t, "read_line.zre")
        try:
            d.type(first + b"run\n")
            read_stream_until(d.p.stdout, rb"> ")
            time.sleep(0.5)  # into the wait
            d.ctrl_c()
            out = read_stream_until(d.p.stdout, interrupted)
            check(b"=> 0x0000102C:  SYS" in out, f"{how}: stopped at the SYS: {out!r}")
            d.type(b"print $r1\ncontinue\ntyped\n")
            rest = d.rest()
            expect(rest[rest.find("$1"):],
                   "$1 = 0x00000002 (2)\ntyped\n[program exited with status 0]\n",
                   f"{how}: the call made again after continue")
        finally:
            d.close()


def read_stream_until(stream, pattern, seconds=60):
    """What a pipe brings until `pattern` appears in it (None: until its end)."""
    import select
    out = b""
    deadline = time.time() + seconds
    while pattern is None or not re.search(pattern, out):
        ready, _, _ = select.select([stream], [], [], max(0.0, deadline - time.time()))
        chunk = os.read(stream.fileno(), 4096) if ready else b""
        if not chunk and (pattern is not None or not ready):
            raise TimeoutError(f"no {pattern!r} after {out[-300:]!r}")
        if not chunk:
            return out
        out += chunk
    return out


def terminal_session(t, program):
    """virari-dbg at a pseudo-terminal, or None where the binary cannot run here directly."""
    # A Windows build takes its console's line input, without Tab, and its Ctrl-C from a
    # console's control event, which a pty under Wine does not send.
    if os.name != "posix" or host_run.WINDOWS:
        return None
    try:  # a build for another host, run through an emulator, has no pty of its own here
        subprocess.run([t.dbg, "--help"], capture_output=True, timeout=60)
    except OSError:
        return None
    import pty
    pid, fd = pty.fork()
    if pid == 0:
        os.chdir(t.dir)
        os.execv(t.dbg, [t.dbg, program])
    return pid, fd


def read_until(fd, pattern, seconds=60):
    import select
    out = b""
    deadline = time.time() + seconds
    while not re.search(pattern, re.sub(rb"\x1b\[[0-9]*[A-Za-z]|\r", b"", out)):
        ready, _, _ = select.select([fd], [], [], max(0.0, deadline - time.time()))
        if not ready:
            raise TimeoutError(f"no {pattern!r} after {out[-300:]!r}")
        try:
            chunk = os.read(fd, 4096)
        except OSError:
            chunk = b""
        if not chunk:
            raise EOFError(f"the debugger ended: {out[-300:]!r}")
        out += chunk
    return re.sub(rb"\x1b\[[0-9]*[A-Za-z]|\r", b"", out)


def test_terminal(t):
    """At a terminal: Ctrl-C stops a looping guest and the prompt comes back, the guest goes on
    from where it stopped; Tab completes commands and their words."""
    session = terminal_session(t, "loop.zre")
    if not session:
        print("skipped: the terminal tests need this host's own binary and a pty")
        return
    pid, fd = session
    prompt = rb"\(virari-dbg\) $"
    try:
        read_until(fd, prompt)
        os.write(fd, b"run\r")
        time.sleep(0.5)
        started = time.time()
        os.write(fd, b"\x03")
        out = read_until(fd, rb"Interrupt\.\n=> 0x0000100[48]:.*\n\(virari-dbg\) $")
        check(time.time() - started < 10, f"Ctrl-C took {time.time() - started:.1f} s")
        os.write(fd, b"print $r1 > 1000\r")
        out = read_until(fd, rb"\$1 = .*\n\(virari-dbg\) $")
        check(b"$1 = 0x00000001 (1)" in out, f"the loop ran before Ctrl-C: {out!r}")
        os.write(fd, b"bre\t*0x1004\rcont\r")
        out = read_until(fd, rb"Breakpoint 1, 0x00001004\n.*\n\(virari-dbg\) $")
        check(b"break *0x1004" in out, f"Tab completed the command: {out!r}")
        os.write(fd, b"info b\t\r")
        out = read_until(fd, rb"hit 1 time\n\(virari-dbg\) $")
        check(b"info breakpoints" in out, f"Tab completed info's word: {out!r}")
        os.write(fd, b"d\t\t\x15quit\r")  # two Tabs list the choices; Ctrl-U clears the line
        out = read_until(fd, rb"delete  disable  disassemble  display")
        _, status = os.waitpid(pid, 0)
        expect(os.waitstatus_to_exitcode(status), 0, "the status after quit")
    finally:
        os.close(fd)
        try:
            os.kill(pid, 9)
            os.waitpid(pid, 0)
        except OSError:
            pass


def main():
    opts = host_run.arguments()
    t = Tools(opts)
    t.opts = opts
    host_run.run_tests((assemble_programs, test_table, test_expressions, test_batch_and_source,
                        test_reverse_with_conditions, test_list, test_interrupt,
                        test_terminal), t)
    shutil.rmtree(t.dir, ignore_errors=True)
    return host_run.finish()


if __name__ == "__main__":
    sys.exit(main())
