#!/usr/bin/env python3
"""virari-dbg through the real binaries: batch files of commands and the exact output they must
give, on both machines; runs without breakpoints that match virari's byte for byte; system-call
traces; record logs, offline replays (a TCP client among them) and reverse stepping."""
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading

import host_run
from host_run import check, expect
from zre_files import Guests

HERE = os.path.dirname(os.path.abspath(__file__))
EXAMPLES = os.path.join(HERE, "..", "..", "examples")
INCLUDE = os.path.join(HERE, "..", "..", "include")
HOST_SECONDS = re.compile(rb"host \d+\.\d+ s")
TIMEOUT = 60


# The programs the tables drive.  ZR-32: a call with a frame, a store, a write and an exit.
ZR32 = """\
; Squares 7 through a call with a frame, keeps it, says ok and exits with 42.
        .target zr32
_start: LI      r6, 7
        CALL    square
        SW      r1, [result]
        LI      r1, 1
        LI      r2, 1
        LI      r3, text
        LI      r4, 3
        SYS
        LI      r1, 0
        LI      r2, 42
        SYS
square: ENTER   8
        MUL     r1, r6, r6
        SW      r1, [r12 - 4]
        LEAVE
        .data
result: .word   0
text:   .ascii  "ok\\n"
"""
# 0x1000 LI r6  0x1004 CALL (long)  0x100C SW (long)  0x1014 LI r1  0x1018 LI r2
# 0x101C LI r3 (long)  0x1024 LI r4  0x1028 SYS  0x102C LI r1  0x1030 LI r2  0x1034 SYS
# 0x1038 ENTER  0x103C MUL  0x1040 SW  0x1044 LEAVE; data: result 0x1050, text 0x1054

# TUQ-VM32: the same program on the stack machine.
VM32 = """\
        .target vm32
_start: PUSH    7
        CALL    square
        ADJ     1
        PUSH    result
        PUSHACC
        STOREW
        DROP
        PUSH    1
        PUSH    1
        PUSH    text
        PUSH    3
        SYS     4
        DROP
        PUSH    0
        PUSH    42
        SYS     2
square: ENTER   4
        LEA     8
        LOADW
        DUP
        MUL
        POPACC
        LEAVE
        .data
result: .word   0
text:   .ascii  "ok\\n"
"""
# 0x1000 PUSH 7  0x1005 CALL  0x100A ADJ  0x100F PUSH result  0x1014 PUSHACC  0x1015 STOREW
# 0x1016 DROP ... 0x102B SYS 4 ... 0x1038 SYS 2  0x103A ENTER  0x103F LEA  0x1044 LOADW
# 0x1045 DUP  0x1046 MUL  0x1047 POPACC  0x1048 LEAVE; data: result 0x1050, text 0x1054

ZR32_FAULT = """\
        .target zr32
_start: LI      r1, 5
        LI      r2, 0
        ADD     r3, r1, r2
        DIV     r4, r1, r2
        HALT
"""

VM32_FAULT = """\
        .target vm32
_start: PUSH    5
        PUSH    0
        DIV
        HALT
"""

ZR32_REGS_AT_ENTER = """\
r0     0x00000000  0
r1     0x00000000  0
r2     0x00000000  0
r3     0x00000000  0
r4     0x00000000  0
r5     0x00000000  0
r6     0x00000007  7
r7     0x00000000  0
r8     0x00000000  0
r9     0x00000000  0
r10    0x00000000  0
r11    0x00000000  0
r12    0x00000000  0
r13    0x00411FE4  4268004
r14    0x00000000  0
r15    0x00000000  0
pc     0x00001038
icount 2
cycles 5
"""

# (name, program, commands, standard output, status)
TABLE = [
    ("zr32 break, backtrace, registers", "z",
     "break *0x1038\nrun\nbt\ninfo registers\n",
     "Breakpoint 1 at 0x00001038\n\nBreakpoint 1, 0x00001038\n=> 0x00001038:  ENTER   8\n"
     "#0  0x00001038\n#1  0x0000100C\n" + ZR32_REGS_AT_ENTER, 0),
    ("zr32 finish returns past the call", "z",
     "break *0x1038\nrun\nfinish\nprint $r1\nprint $pc - 4\n",
     "Breakpoint 1 at 0x00001038\n\nBreakpoint 1, 0x00001038\n=> 0x00001038:  ENTER   8\n"
     "Run till exit from 0x00001038\n=> 0x0000100C:  SW      r1, [0x00001050]\n"
     "$1 = 0x00000031 (49)\n$2 = 0x00001008 (4104)\n", 0),
    ("zr32 backtrace inside the frame", "z",
     "break *0x1040\nrun\nbacktrace\nx/2dw $r13\n",
     "Breakpoint 1 at 0x00001040\n\nBreakpoint 1, 0x00001040\n=> 0x00001040:  SW      r1, [fp - 4]\n"
     "#0  0x00001040\n#1  0x0000100C\n0x00411FD8:  0  0\n", 0),
    ("zr32 stepi, tbreak, delete, continue to the end", "z",
     "tbreak *0x1014\nbreak *0x1028\ninfo breakpoints\ndelete 2\nrun\nstepi 3\ninfo breakpoints\n"
     "continue\n",
     "Temporary breakpoint 1 at 0x00001014\nBreakpoint 2 at 0x00001028\n"
     "Num  Type        Disp  Enb  What\n1    breakpoint  del   y    0x00001014\n"
     "2    breakpoint  keep  y    0x00001028\n\nTemporary breakpoint 1, 0x00001014\n"
     "=> 0x00001014:  LI      r1, 1\n=> 0x00001024:  LI      r4, 3\n"
     "No breakpoints or watchpoints.\nok\n[program exited with status 42]\n", 42),
    ("zr32 watch, display, catch syscall at entry and return, info syscalls", "z",
     "start\nwatch 0x1050\ndisplay $r1\ncontinue\ncatch syscall SYS_WRITE exit\ncontinue\n"
     "info syscalls\ncontinue\ncontinue\ninfo syscalls\ninfo breakpoints\n",
     "=> 0x00001000:  LI      r6, 7\nWatchpoint 1: 0x00001050,4\n1: $r1 = 0x00000000 (0)\n"
     "\nWatchpoint 1: 0x00001050,4\nOld value = 0x00000000\nNew value = 0x00000031\n"
     "=> 0x00001014:  LI      r1, 1\n1: $r1 = 0x00000031 (49)\n"
     "Catchpoint 2 (SYS_WRITE)\nCatchpoint 3 (SYS_EXIT)\n"
     "\nCatchpoint 2 (call to SYS_WRITE(1, \"ok\\n\", 3))\n=> 0x00001028:  SYS\n"
     "1: $r1 = 0x00000001 (1)\nNo system calls yet.\n"
     "ok\n\nCatchpoint 2 (returned from SYS_WRITE(1, \"ok\\n\", 3) = 3)\n"
     "=> 0x0000102C:  LI      r1, 0\n1: $r1 = 0x00000003 (3)\n"
     "\nCatchpoint 3 (call to SYS_EXIT(42))\n=> 0x00001034:  SYS\n1: $r1 = 0x00000000 (0)\n"
     "SYS_WRITE(1, \"ok\\n\", 3) = 3\n"
     "Num  Type        Disp  Enb  What\n1    watchpoint  keep  y    0x00001050,4\n     hit 1 time\n"
     "2    catchpoint  keep  y    SYS_WRITE\n     hit 1 time\n3    catchpoint  keep  y    SYS_EXIT\n"
     "     hit 1 time\n", 0),
    ("zr32 memory in every format", "z",
     "x/2xw 0x1050\nx/s 0x1054\nx/3cb 0x1054\nx/2xh 0x1054\nx/2ub 0x1054\nx/3i 0x1000\nx\n",
     "0x00001050:  0x00000000  0x000A6B6F\n0x00001054:  \"ok\\n\"\n"
     "0x00001054:  \"o\"  \"k\"  \"\\n\"\n0x00001054:  0x6B6F  0x000A\n0x00001054:  111  107\n"
     "   0x00001000:  LI      r6, 7\n   0x00001004:  CALL    0x00001038\n"
     "   0x0000100C:  SW      r1, [0x00001050]\n   0x00001014:  LI      r1, 1\n", 0),
    ("zr32 disassemble", "z",
     "disassemble 0x1038,+12\n",
     "Dump of code from 0x00001038:\n   0x00001038:  ENTER   8\n"
     "   0x0000103C:  MUL     r1, r6, r6\n   0x00001040:  SW      r1, [fp - 4]\nEnd of dump.\n", 0),
    ("zr32 fault: report, registers and the last instructions", "zf",
     "run\n",
     "\nProgram faulted: Divide error at 0x0000100C\n=> 0x0000100C:  DIV     r4, r1, r2\n"
     "r0     0x00000000  0\nr1     0x00000005  5\nr2     0x00000000  0\nr3     0x00000005  5\n"
     + "".join(f"r{i:<5d} 0x00000000  0\n" for i in range(4, 13))
     + "r13    0x00411FE8  4268008\nr14    0x00000000  0\nr15    0x00000000  0\n"
     "pc     0x0000100C\nicount 4\ncycles 3\nLast instructions:\n"
     "   0x00001000:  LI      r1, 5\n   0x00001004:  LI      r2, 0\n"
     "   0x00001008:  ADD     r3, r1, r2\n=> 0x0000100C:  DIV     r4, r1, r2\n", 139),
    ("zr32 the messages of misuse", "z",
     "continue\nstepi\nfinish\nbreak nowhere\nwatch 0x10,4\nwatch 0x1050,65\ncatch syscall nosuch\n"
     "frobnicate\ninfo nothing\ndelete 9\nreverse-stepi\nbacktrace\nx/2q 0x1000\n",
     "The program is not being run.\nThe program is not being run.\n"
     "The program is not being run.\nno symbol \"nowhere\" (the program has no map)\n"
     "Cannot watch 0x00000010: outside guest memory.\nA watchpoint covers 1 to 64 bytes.\n"
     "Unknown system call 'nosuch'.\nUndefined command: \"frobnicate\".  Try \"help\".\n"
     "Undefined info command: \"nothing\".  Try \"help\".\nNo breakpoint number 9.\n"
     "Reverse execution needs a replay (--replay LOG).\nNo stack.\nBad format letter 'q'.\n", 0),
    ("vm32 break, backtrace, registers with the stack", "v",
     "break *0x103A\nrun\nbt\ninfo registers\n",
     "Breakpoint 1 at 0x0000103A\n\nBreakpoint 1, 0x0000103A\n=> 0x0000103A:  ENTER   4\n"
     "#0  0x0000103A\n#1  0x0000100A\npc     0x0000103A\nsp     0x00411FE0\nfp     0x00000000\n"
     "acc    0x00000000  0\nicount 2\nsp+0   0x0000100A  4106\nsp+4   0x00000007  7\n"
     "sp+8   0x00000001  1\nsp+12  0x00411FF0  4268016\nsp+16  0x00411FFA  4268026\n"
     "sp+20  0x00000000  0\nsp+24  0x2E760000  779485184\nsp+28  0x0065727A  6648442\n", 0),
    ("vm32 backtrace in the frame, finish, stepi", "v",
     "break *0x1046\nrun\nbt\nfinish\nprint $acc\nstepi 3\nx/i $pc\n",
     "Breakpoint 1 at 0x00001046\n\nBreakpoint 1, 0x00001046\n=> 0x00001046:  MUL\n"
     "#0  0x00001046\n#1  0x0000100A\nRun till exit from 0x00001046\n"
     "=> 0x0000100A:  ADJ     1\n$1 = 0x00000031 (49)\n=> 0x00001015:  STOREW\n"
     "=> 0x00001015:  STOREW\n", 0),
    ("vm32 watch and catch to the end", "v",
     "watch 0x1050\ncatch syscall 1\nrun\nc\nc\nc\n",
     "Watchpoint 1: 0x00001050,4\nCatchpoint 2 (SYS_WRITE)\n"
     "\nWatchpoint 1: 0x00001050,4\nOld value = 0x00000000\nNew value = 0x00000031\n"
     "=> 0x00001016:  DROP\n\nCatchpoint 2 (call to SYS_WRITE(1, \"ok\\n\", 3))\n"
     "=> 0x0000102B:  SYS     4\nok\n\nCatchpoint 2 (returned from SYS_WRITE(1, \"ok\\n\", 3) = 3)\n"
     "=> 0x0000102D:  DROP\n[program exited with status 42]\n", 42),
    ("vm32 fault", "vf",
     "run\n",
     "\nProgram faulted: Divide by zero at 0x0000100A\n=> 0x0000100A:  DIV\n"
     "pc     0x0000100B\nsp     0x00411FE8\nfp     0x00000000\nacc    0x00000000  0\nicount 3\n"
     "sp+0   0x00000001  1\nsp+4   0x00411FF0  4268016\nsp+8   0x00411FF9  4268025\n"
     "sp+12  0x00000000  0\nsp+16  0x2E667600  778466816\nsp+20  0x0065727A  6648442\n"
     "Last instructions:\n   0x00001000:  PUSH    5\n   0x00001005:  PUSH    0\n"
     "=> 0x0000100A:  DIV\n", 139),
]


# The map virari-asm -g writes for ZR32: the labels and the source line of every statement.
ZR32_MAP = "virari-map 1\n# written by hand, as the assembler would\nfile 1 z.s\n" + "".join(
    f"label {a:08X} {n}\n" for a, n in ((0x1000, "_start"), (0x1038, "square"),
                                         (0x1050, "result"), (0x1054, "text"))) + "".join(
    f"line {a:08X} 1 {n}\n" for n, a in enumerate(
        (0x1000, 0x1004, 0x100C, 0x1014, 0x1018, 0x101C, 0x1024, 0x1028, 0x102C, 0x1030,
         0x1034, 0x1038, 0x103C, 0x1040, 0x1044), start=3)) + "line 00001050 1 19\n"

# (name, commands, standard output) for ZR32 with its map.
MAP_TABLE = [
    ("labels, FILE:LINE and lines of the current file", "break square\nbreak z.s:16\ntbreak 6\n"
     "info breakpoints\nbreak z.s:2\nbreak nowhere\n",
     "Breakpoint 1 at 0x00001038 <square> z.s:14\n"
     "Breakpoint 2 at 0x00001040 <square+8> z.s:16\n"
     "Temporary breakpoint 3 at 0x00001014 <_start+20> z.s:6\n"
     "Num  Type        Disp  Enb  What\n1    breakpoint  keep  y    0x00001038 <square> z.s:14\n"
     "2    breakpoint  keep  y    0x00001040 <square+8> z.s:16\n"
     "3    breakpoint  del   y    0x00001014 <_start+20> z.s:6\nno code at z.s:2\n"
     "no symbol \"nowhere\"\n"),
    ("next over the call, step into it", "start\nnext\nnext\nstart\nnext\nstep\n",
     "=> 0x00001000 <_start>:  LI      r6, 7\n   z.s:3: _start: LI      r6, 7\n"
     "=> 0x00001004 <_start+4>:  CALL    square\n   z.s:4:         CALL    square\n"
     "=> 0x0000100C <_start+12>:  SW      r1, [result]\n   z.s:5:         SW      r1, [result]\n"
     "=> 0x00001000 <_start>:  LI      r6, 7\n   z.s:3: _start: LI      r6, 7\n"
     "=> 0x00001004 <_start+4>:  CALL    square\n   z.s:4:         CALL    square\n"
     "=> 0x00001038 <square>:  ENTER   8\n   z.s:14: square: ENTER   8\n"),
    ("backtrace and finish with names and lines", "break z.s:16\nrun\nbt\nfinish\n",
     "Breakpoint 1 at 0x00001040 <square+8> z.s:16\n"
     "\nBreakpoint 1, 0x00001040 <square+8> z.s:16\n"
     "=> 0x00001040 <square+8>:  SW      r1, [fp - 4]\n   z.s:16:         SW      r1, [r12 - 4]\n"
     "#0  0x00001040 <square+8> z.s:16\n#1  0x0000100C <_start+12> z.s:5\n"
     "Run till exit from 0x00001040 <square+8> z.s:16\n"
     "=> 0x0000100C <_start+12>:  SW      r1, [result]\n   z.s:5:         SW      r1, [result]\n"),
    ("disassemble with labels and source lines; memory by label", "break square\nrun\n"
     "disassemble\nx/s text\nx/xw result\nprint square + 4\ndisplay/2i $pc\nstepi\n"
     "info display\nundisplay 1\nstepi\n",
     "Breakpoint 1 at 0x00001038 <square> z.s:14\n\nBreakpoint 1, 0x00001038 <square> z.s:14\n"
     "=> 0x00001038 <square>:  ENTER   8\n   z.s:14: square: ENTER   8\n"
     "Dump of code from 0x00001038 <square> z.s:14:\nz.s:14: square: ENTER   8\n"
     "=> 0x00001038 <square>:  ENTER   8\nz.s:15:         MUL     r1, r6, r6\n"
     "   0x0000103C <square+4>:  MUL     r1, r6, r6\nz.s:16:         SW      r1, [r12 - 4]\n"
     "   0x00001040 <square+8>:  SW      r1, [fp - 4]\nz.s:17:         LEAVE\n"
     "   0x00001044 <square+12>:  LEAVE\n   0x00001048 <square+16>:  .word   0x00000000\n"
     "   0x0000104C <square+20>:  .word   0x00000000\nEnd of dump.\n"
     "0x00001054 <text>:  \"ok\\n\"\n0x00001050 <result>:  0x00000000\n"
     "$1 = 0x0000103C (4156)\n1: x/2i $pc\n=> 0x00001038 <square>:  ENTER   8\n"
     "   0x0000103C <square+4>:  MUL     r1, r6, r6\n"
     "=> 0x0000103C <square+4>:  MUL     r1, r6, r6\n   z.s:15:         MUL     r1, r6, r6\n"
     "1: x/2i $pc\n=> 0x0000103C <square+4>:  MUL     r1, r6, r6\n"
     "   0x00001040 <square+8>:  SW      r1, [fp - 4]\n1: x/2i $pc\n"
     "=> 0x00001040 <square+8>:  SW      r1, [fp - 4]\n   z.s:16:         SW      r1, [r12 - 4]\n"),
]


class Tools(Guests):
    """The programs under test, and a folder of their own for the guests and session files."""

    def __init__(self, opts):
        super().__init__(opts.virari, opts.asm, tempfile.mkdtemp(prefix="virari-dbg-"))
        self.dbg, self.dis = opts.dbg, opts.dis

    def output(self, argv, stdin=b"", cwd=None):
        """The exit status and console texts of the command line `argv`."""
        r = subprocess.run(host_run.command(*argv), cwd=cwd or self.dir, input=stdin,
                           capture_output=True, timeout=TIMEOUT)
        return r.returncode, host_run.console(r.stdout), host_run.console(r.stderr)

    def session(self, program, commands, options=(), stdin=b""):
        script = os.path.join(self.dir, "commands")
        with open(script, "w") as f:
            f.write(commands)
        return self.output([self.dbg, *options, "-x", script, program + ".zre"], stdin)


def test_table(t):
    for name, program, commands, stdout, status in TABLE:
        got_status, out, err = t.session(program, commands)
        expect((got_status, out.decode()), (status, stdout), name)


def test_map(t):
    with open(os.path.join(t.dir, "z.s.map"), "w") as f:
        f.write(ZR32_MAP)
    for name, commands, stdout in MAP_TABLE:
        status, out, err = t.session("z", commands, ["--map", "z.s.map"])
        expect((status, out.decode(), err), (0, stdout, b""), "map: " + name)
    # A damaged map is named with its line and left out; the session goes on without it.
    for damaged, why in (("virari-map 2\n", "z.bad:1: not a virari-asm map"),
                         ("virari-map 1\nline 00001000 1 3\n", "z.bad:2: bad line record"),
                         ("virari-map 1\nfile 1 z.s\nlabel 1000\n", "z.bad:3: bad label record"),
                         ("virari-map 1\nfile 2 z.s\n", "z.bad:2: bad file record"),
                         ("virari-map 1\nfile 1 z.s\nline 0000100G 1 3\n",
                          "z.bad:3: bad line record"),
                         ("virari-map 1\nsymbol x\n", "z.bad:2: unknown record 'symbol'")):
        with open(os.path.join(t.dir, "z.bad"), "w") as f:
            f.write(damaged)
        status, out, err = t.session("z", "break square\nstart\n", ["--map", "z.bad"])
        expect((status, out.decode(), err.decode()),
               (0, 'no symbol "square" (the program has no map)\n=> 0x00001000:  LI      r6, 7\n',
                f"virari-dbg: {why}\n"), f"damaged map: {why}")


# (commands, standard output, status) for VM32 with the map virari-asm -g writes: the commands
# of the ZR-32 tables that have no row of their own for the stack machine.
VM32_MAP_TABLE = [
    ("tbreak *0x1014\n"
     "break square\n"
     "break v.s:24\n"
     "info breakpoints\n"
     "delete 3\n"
     "run\n"
     "display $acc\n"
     "display/2xw result\n"
     "stepi 2\n"
     "undisplay 1\n"
     "info syscalls\n"
     "continue\n"
     "disassemble square,+6\n"
     "x/2dw result\n"
     "x/s text\n"
     "next\n"
     "step\n"
     "info breakpoints\n"
     "continue\n"
     "info syscalls\n",
     "Temporary breakpoint 1 at 0x00001014 <_start+20> v.s:6\n"
     "Breakpoint 2 at 0x0000103A <square> v.s:18\n"
     "Breakpoint 3 at 0x00001048 <square+14> v.s:24\n"
     "Num  Type        Disp  Enb  What\n"
     "1    breakpoint  del   y    0x00001014 <_start+20> v.s:6\n"
     "2    breakpoint  keep  y    0x0000103A <square> v.s:18\n"
     "3    breakpoint  keep  y    0x00001048 <square+14> v.s:24\n"
     "\n"
     "Breakpoint 2, 0x0000103A <square> v.s:18\n"
     "=> 0x0000103A <square>:  ENTER   4\n"
     "   v.s:18: square: ENTER   4\n"
     "1: $acc = 0x00000000 (0)\n"
     "2: x/2xw result\n"
     "0x00001050 <result>:  0x00000000  0x000A6B6F\n"
     "=> 0x00001044 <square+10>:  LOADW\n"
     "   v.s:20:         LOADW\n"
     "1: $acc = 0x00000000 (0)\n"
     "2: x/2xw result\n"
     "0x00001050 <result>:  0x00000000  0x000A6B6F\n"
     "No system calls yet.\n"
     "\n"
     "Temporary breakpoint 1, 0x00001014 <_start+20> v.s:6\n"
     "=> 0x00001014 <_start+20>:  PUSHACC\n"
     "   v.s:6:         PUSHACC\n"
     "2: x/2xw result\n"
     "0x00001050 <result>:  0x00000000  0x000A6B6F\n"
     "Dump of code from 0x0000103A <square> v.s:18:\n"
     "v.s:18: square: ENTER   4\n"
     "   0x0000103A <square>:  ENTER   4\n"
     "v.s:19:         LEA     8\n"
     "   0x0000103F <square+5>:  LEA     8\n"
     "End of dump.\n"
     "0x00001050 <result>:  0  682863\n"
     '0x00001054 <text>:  "ok\\n"\n'
     "=> 0x00001015 <_start+21>:  STOREW\n"
     "   v.s:7:         STOREW\n"
     "2: x/2xw result\n"
     "0x00001050 <result>:  0x00000000  0x000A6B6F\n"
     "=> 0x00001016 <_start+22>:  DROP\n"
     "   v.s:8:         DROP\n"
     "2: x/2xw result\n"
     "0x00001050 <result>:  0x00000031  0x000A6B6F\n"
     "Num  Type        Disp  Enb  What\n"
     "2    breakpoint  keep  y    0x0000103A <square> v.s:18\n"
     "     hit 1 time\n"
     "ok\n"
     "[program exited with status 42]\n"
     'SYS_WRITE(1, "ok\\n", 3) = 3\n'
     "SYS_EXIT(42) = ?\n", 42),
    ("start\n"
     "next\n"
     "step\n"
     "bt\n"
     "finish\n"
     "start\n"
     "next\n"
     "next\n",
     "=> 0x00001000 <_start>:  PUSH    7\n"
     "   v.s:2: _start: PUSH    7\n"
     "=> 0x00001005 <_start+5>:  CALL    square\n"
     "   v.s:3:         CALL    square\n"
     "=> 0x0000103A <square>:  ENTER   4\n"
     "   v.s:18: square: ENTER   4\n"
     "#0  0x0000103A <square> v.s:18\n"
     "#1  0x0000100A <_start+10> v.s:4\n"
     "Run till exit from 0x0000103A <square> v.s:18\n"
     "=> 0x0000100A <_start+10>:  ADJ     1\n"
     "   v.s:4:         ADJ     1\n"
     "=> 0x00001000 <_start>:  PUSH    7\n"
     "   v.s:2: _start: PUSH    7\n"
     "=> 0x00001005 <_start+5>:  CALL    square\n"
     "   v.s:3:         CALL    square\n"
     "=> 0x0000100A <_start+10>:  ADJ     1\n"
     "   v.s:4:         ADJ     1\n", 0),
]


def test_vm32_map(t):
    """On the stack machine with the assembler's map: tbreak, delete, info breakpoints, display,
    info syscalls, disassemble, x, step into a call, next over it, finish."""
    r = subprocess.run(host_run.command(t.asm, "-g", "v.s", "-o", "vg.zre"), cwd=t.dir,
                       capture_output=True, timeout=TIMEOUT)
    check(r.returncode == 0, f"-g v.s: {r.stderr!r}")
    for commands, want, want_status in VM32_MAP_TABLE:
        status, out, _ = t.session("vg", commands)
        expect((status, out.decode()), (want_status, want), f"vm32 with a map: {commands!r}")


INCLUDED = """\
; a routine in a file of its own
square: ENTER   8
        MUL     r1, r6, r6
        LEAVE
"""
INCLUDING = """\
        .target zr32
_start: LI      r6, 7
        CALL    square
        LI      r1, 0
        MOV     r2, r1
        SYS
        .include "lib/square.s"
        .data
text:   .ascii  "a long text of more than thirty-two bytes\\n"
"""


def test_assembler_map(t):
    """virari-asm -g and -l, through includes; virari-dis and virari-dbg reading the map."""
    r = subprocess.run(host_run.command(t.asm, "-g", "z.s", "-o", "zg.zre"), cwd=t.dir, capture_output=True,
                       timeout=TIMEOUT)
    check(r.returncode == 0, f"-g: {r.stderr!r}")
    expect(open(os.path.join(t.dir, "zg.map")).read(),
           ZR32_MAP.replace("# written by hand, as the assembler would\n", "")
           .replace("label 00001050 result\nlabel 00001054 text\n",
                    "label 00001050 result\nlabel 00001054 text\n")
           + "line 00001054 1 20\n", "the map of z.s")
    os.makedirs(os.path.join(t.dir, "lib"), exist_ok=True)
    with open(os.path.join(t.dir, "lib", "square.s"), "w") as f:
        f.write(INCLUDED)
    with open(os.path.join(t.dir, "zi.s"), "w") as f:
        f.write(INCLUDING)
    r = subprocess.run(host_run.command(t.asm, "-g", "-l", "zi.lst", "zi.s"), cwd=t.dir, capture_output=True,
                       timeout=TIMEOUT)
    check(r.returncode == 0, f"-g -l: {r.stderr!r}")
    expect(open(os.path.join(t.dir, "zi.map")).read(),
           "virari-map 1\nfile 1 zi.s\nfile 2 lib/square.s\nlabel 00001000 _start\n"
           "label 00001018 square\nlabel 00001030 text\nline 00001000 1 2\nline 00001004 1 3\n"
           "line 0000100C 1 4\nline 00001010 1 5\nline 00001014 1 6\nline 00001018 2 2\n"
           "line 0000101C 2 3\nline 00001020 2 4\nline 00001030 1 9\n", "the map through an include")
    expect(open(os.path.join(t.dir, "zi.lst")).read(),
           "00001000  07 00 80 05                  zi.s:2  _start: LI      r6, 7\n"
           "00001004  00 20 00 84 18 10 00 00      zi.s:3          CALL    square\n"
           "0000100C  00 00 40 04                  zi.s:4          LI      r1, 0\n"
           "00001010  00 00 84 04                  zi.s:5          MOV     r2, r1\n"
           "00001014  00 00 00 A0                  zi.s:6          SYS\n"
           "00001018  08 00 00 90                  lib/square.s:2  square: ENTER   8\n"
           "0000101C  00 80 59 10                  lib/square.s:3          MUL     r1, r6, r6\n"
           "00001020  00 00 00 94                  lib/square.s:4          LEAVE\n"
           "00001030  61 20 6C 6F 6E 67 20 74      zi.s:9  text:   .ascii  "
           "\"a long text of more than thirty-two bytes\\n\"\n"
           "00001038  65 78 74 20 6F 66 20 6D\n00001040  6F 72 65 20 74 68 61 6E\n"
           "00001048  20 74 68 69 72 74 79 2D ...\n", "the listing")
    r = subprocess.run(host_run.command(t.asm, "-g", "zi.s", "-o", "-"), cwd=t.dir, capture_output=True,
                       timeout=TIMEOUT)
    check(r.returncode == 1 and b"-g writes the map beside the executable" in r.stderr,
          f"-g to standard output: {r.stderr!r}")
    # virari-dis names the places as the source did, and the listing still assembles back.
    r = subprocess.run(host_run.command(t.dis, "zi.zre"), cwd=t.dir,
                       capture_output=True, timeout=TIMEOUT)
    listing = host_run.console(r.stdout).decode()
    check("        CALL    square " in listing and "\nsquare:\n" in listing,
          f"virari-dis with a map: {listing}")
    with open(os.path.join(t.dir, "back.s"), "w") as f:
        f.write(listing)
    subprocess.run(host_run.command(t.asm, "back.s", "-o", "back.zre"), cwd=t.dir, timeout=TIMEOUT)
    check(open(os.path.join(t.dir, "back.zre"), "rb").read() ==
          open(os.path.join(t.dir, "zi.zre"), "rb").read(), "the named listing assembles back")
    # The debugger finds the map beside the program: lines through the include.
    status, out, _ = t.session("zi", "break square\nrun\nbt\nnext\n")
    expect((status, out.decode()),
           (0, "Breakpoint 1 at 0x00001018 <square> lib/square.s:2\n"
               "\nBreakpoint 1, 0x00001018 <square> lib/square.s:2\n"
               "=> 0x00001018 <square>:  ENTER   8\n   lib/square.s:2: square: ENTER   8\n"
               "#0  0x00001018 <square> lib/square.s:2\n#1  0x0000100C <_start+12> zi.s:4\n"
               "=> 0x0000101C <square+4>:  MUL     r1, r6, r6\n"
               "   lib/square.s:3:         MUL     r1, r6, r6\n"), "debugging through an include")


def test_batch_sources(t):
    # -ex commands in order with -x files; standard input when neither is given.
    status, out, _ = t.output([t.dbg, "-ex", "break *0x1028", "-ex", "run", "-ex", "print $r4",
                            "z.zre"])
    expect((status, out.decode()),
           (0, "Breakpoint 1 at 0x00001028\n\nBreakpoint 1, 0x00001028\n=> 0x00001028:  SYS\n"
               "$1 = 0x00000003 (3)\n"), "-ex")
    status, out, _ = t.output([t.dbg, "z.zre"], b"start\nstepi\nquit\nstepi\n")
    expect((status, out.decode()),
           (0, "=> 0x00001000:  LI      r6, 7\n=> 0x00001004:  CALL    0x00001038\n"),
           "commands from standard input, quit")
    status, out, _ = t.output([t.dbg, "--version"])
    check(status == 0 and out.startswith(b"virari-dbg "), "--version")
    status, out, _ = t.output([t.dbg, "--help"])
    check(status == 0 and b"usage: virari-dbg" in out, "--help")
    status, _, err = t.output([t.dbg, "--bogus", "z.zre"])
    check(status == 1 and b"unknown option --bogus" in err, "bad option")
    for option in ("--mhz", "-x", "-ex", "--map", "--record", "--replay"):
        status, _, err = t.output([t.dbg, option])
        check(status == 1 and f"option {option} needs a value".encode() in err,
              f"{option} without its value: {err!r}")
    status, _, err = t.output([t.dbg, "missing.zre"], b"run\n")
    expect((status, err), (1, b"virari: cannot open missing.zre\n"), "missing program")
    # run twice: the second run starts the program again from a fresh image.
    status, out, _ = t.session("z", "run\nrun\n")
    expect((status, out.decode()),
           (42, "ok\n[program exited with status 42]\nok\n[program exited with status 42]\n"),
           "run again")


def example(t, name):
    src = os.path.join(EXAMPLES, name + ".s")
    out = os.path.join(t.dir, name + ".zre")
    if not os.path.exists(out):
        r = subprocess.run(host_run.command(t.asm, "-I", INCLUDE, src, "-o", out), capture_output=True,
                           timeout=TIMEOUT)
        check(r.returncode == 0, f"assembling {name}: {r.stderr.decode()}")
    return name + ".zre"


def fresh_dir(t, files):
    d = tempfile.mkdtemp(dir=t.dir)
    for path, content in files.items():
        os.makedirs(os.path.dirname(os.path.join(d, path)), exist_ok=True)
        with open(os.path.join(d, path), "wb") as f:
            f.write(content)
    return d


WRITER = """\
; Writes its argument into out.txt and exits with the length.
        .target zr32
_start: LW      r5, [r13 + 4]
        LW      r5, [r5 + 4]
        LI      r6, 0
count:  ADD     r7, r5, r6
        LBU     r7, [r7]
        BEQ     r7, r0, open
        ADD     r6, r6, 1
        BRA     count
open:   LI      r1, 3
        LI      r2, name
        LI      r3, 1
        SYS
        MOV     r2, r1
        LI      r1, 1
        MOV     r3, r5
        MOV     r4, r6
        SYS
        LI      r1, 0
        MOV     r2, r6
        SYS
        .data
name:   .asciz  "out.txt"
"""

# (example, arguments, files, standard input)
SAME_RUNS = [
    ("hello", [], {}, b""),
    ("hello_vm", [], {}, b""),
    ("args", ["one", "two words", ""], {}, b""),
    ("args_vm", ["one", "two words", ""], {}, b""),
    ("wc", ["notes.txt"], {"notes.txt": b"two words\n\tthen  three more\n\nend"}, b""),
    ("cat", ["a.txt", "missing.txt"], {"a.txt": b"first\n"}, b""),
    ("cat", [], {}, b"typed line\nand another\n"),
    ("spawn", ["wc.zre", "notes.txt"], {"notes.txt": b"one two\nthree\n"}, b""),
    ("writer", ["some text"], {}, b""),
]


def test_same_as_virari(t):
    """Without breakpoints the debugger's run is virari's: output, files, status and counts."""
    t.assemble("writer", WRITER)
    for name, args, files, stdin in SAME_RUNS:
        program = os.path.join(t.dir, name + ".zre") if name == "writer" else None
        if not program:
            program = os.path.join(t.dir, example(t, name))
        if name == "spawn":
            example(t, "wc")
        results = {}
        for kind in ("virari", "session", "trace"):
            d = fresh_dir(t, files)
            shutil.copy(program, d)
            if name == "spawn":
                shutil.copy(os.path.join(t.dir, "wc.zre"), d)
            prog = name + ".zre"
            if kind == "virari":
                argv = [t.virari, "--turbo", "--stats", prog, *args]
            elif kind == "session":
                argv = [t.dbg, "--turbo", "--stats", "-ex", "run", prog, *args]
            else:
                argv = [t.dbg, "--turbo", "--stats", "--trace-syscalls", prog, *args]
            status, out, err = t.output(argv, stdin, cwd=d)
            made = {}
            for f in sorted(os.listdir(d)):
                if f not in files and not f.endswith(".zre"):
                    made[f] = open(os.path.join(d, f), "rb").read()
            stats = [HOST_SECONDS.sub(b"host S", line) for line in err.splitlines()
                     if line.startswith(b"[tuqrun]")]
            if kind == "session":
                end = out.rfind(b"[program ")
                check(end >= 0, f"{name}: the session shows no end: {out!r}")
                out = out[:end]
            results[kind] = (status, out, made, stats)
        expect(results["session"], results["virari"], f"{name} {args}: session against virari")
        expect(results["trace"], results["virari"], f"{name} {args}: traced run against virari")


def test_trace(t):
    d = fresh_dir(t, {"notes.txt": b"one two\nthree\n"})
    for p in ("spawn", "wc"):
        shutil.copy(os.path.join(t.dir, example(t, p)), d)
    status, out, err = t.output([t.dbg, "--trace-syscalls", "spawn.zre", "wc.zre", "notes.txt"],
                             cwd=d)
    want = (
        'SYS_SPAWN("wc.zre", "notes.txt") ...\n'
        '[child 1] SYS_OPEN("notes.txt", 0) = 3\n'
        '[child 1] SYS_READ(3, "one two\\nthree\\n", 4096) = 14\n'
        '[child 1] SYS_READ(3, 0x' )
    check(err.decode().startswith(want), f"trace of spawn: {err.decode()}")
    lines = err.decode().splitlines()
    check('<... SYS_SPAWN resumed> = 100' in lines, f"spawn resumed: {lines}")
    check('SYS_WAIT(100) = 0' in lines, f"wait: {lines}")
    check(lines[-1] == "+++ exited with 0 +++", f"end: {lines}")
    check('[child 1] SYS_WRITE(1, "notes.txt", 9) = 9' in lines, f"child write: {lines}")
    # Errors by name, buffers cut at 32 bytes.
    d = fresh_dir(t, {"a.txt": b"x" * 40})
    shutil.copy(os.path.join(t.dir, example(t, "cat")), d)
    status, out, err = t.output([t.dbg, "--trace-syscalls", "cat.zre", "nofile", "a.txt"], cwd=d)
    lines = err.decode().splitlines()
    check('SYS_OPEN("nofile", 0) = -2 ENOENT' in lines, f"error name: {lines}")
    check('SYS_READ(3, "' + "x" * 32 + '"..., 4096) = 40' in lines, f"long buffer: {lines}")
    check(lines[-1] == "+++ exited with 1 +++", f"status: {lines}")


def test_record_replay(t):
    # Console input: the replay needs none.
    d = fresh_dir(t, {})
    shutil.copy(os.path.join(t.dir, example(t, "cat")), d)
    status, out, _ = t.output([t.dbg, "--record", "cat.log", "cat.zre"], b"recorded line\n", cwd=d)
    expect((status, out), (0, b"recorded line\n"), "recording")
    status, out, err = t.output([t.dbg, "--replay", "cat.log", "cat.zre"], b"other input\n", cwd=d)
    expect((status, out, err), (0, b"recorded line\n", b""), "replay")
    # Logs that do not belong, or are damaged.
    shutil.copy(os.path.join(t.dir, example(t, "hello")), d)
    status, _, err = t.output([t.dbg, "--replay", "cat.log", "hello.zre"], cwd=d)
    expect((status, err), (1, b"virari-dbg: cat.log was recorded from another program\n"),
           "another program")
    status, _, err = t.output([t.dbg, "--replay", "cat.log", "cat.zre", "a.txt"], cwd=d)
    expect((status, err), (1, b"virari-dbg: cat.log was recorded with other arguments\n"),
           "other arguments")
    log = open(os.path.join(d, "cat.log"), "rb").read()
    for what, damaged in (("cut", log[:-3]), ("garbage", log[:40] + b"\xff" * 30),
                          ("not a log", b"hello"), ("empty", b"")):
        with open(os.path.join(d, "bad.log"), "wb") as f:
            f.write(damaged)
        status, out, err = t.output([t.dbg, "--replay", "bad.log", "cat.zre"], cwd=d)
        check(status == 1 and out == b"" and err.startswith(b"virari-dbg: bad.log is "),
              f"damaged log ({what}): {status} {out!r} {err!r}")
    status, _, err = t.output([t.dbg, "--replay", "none.log", "cat.zre"], cwd=d)
    check(status == 1 and b"cannot open none.log" in err, f"missing log: {err!r}")
    # A replay that leaves the recorded path says so.
    damaged = bytearray(log)
    damaged[28 + 4] ^= 1  # the first record's call number
    with open(os.path.join(d, "bad.log"), "wb") as f:
        f.write(bytes(damaged))
    status, out, err = t.output([t.dbg, "--replay", "bad.log", "cat.zre"], cwd=d)
    check(status == 1 and b"left the recorded path" in err, f"divergence: {status} {err!r}")


def test_tcp_replay(t):
    """A TCP client's run, recorded against a peer on 127.0.0.1, replays with the peer gone."""
    d = fresh_dir(t, {})
    shutil.copy(os.path.join(t.dir, example(t, "fetch")), d)
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.bind(("127.0.0.1", 0))
    server.listen(1)
    server.settimeout(TIMEOUT)
    port = server.getsockname()[1]

    def serve():
        try:
            conn, _ = server.accept()
            with conn:
                conn.settimeout(TIMEOUT)
                data = b""
                while not data.endswith(b"\n"):
                    chunk = conn.recv(100)
                    if not chunk:
                        break
                    data += chunk
                conn.sendall(b"you said: " + data + b"and that is all\n")
        except OSError:
            pass

    peer = threading.Thread(target=serve)
    peer.start()
    argv = ["fetch.zre", "127.0.0.1", str(port), "good day"]
    status, recorded, err = t.output([t.dbg, "--record", "fetch.log", *argv], cwd=d)
    peer.join(TIMEOUT)
    server.close()
    expect((status, recorded, err), (0, b"you said: good day\n", b""),
           "recorded TCP run")
    status, out, err = t.output([t.dbg, "--replay", "fetch.log", *argv], cwd=d)
    expect((status, out, err), (0, recorded, b""), "offline replay of the TCP run")
    # Under commands: the calls replayed one by one, and reverse steps over the network.
    status, out, _ = t.output([t.dbg, "--replay", "fetch.log", "-ex", "catch syscall recv",
                            "-ex", "run", "-ex", "info syscalls", *argv], cwd=d)
    lines = out.decode().splitlines()
    check(any(l.startswith("SYS_CONNECT(3, 127.0.0.1, ") for l in lines), f"replayed calls: {lines}")


def test_reverse(t):
    """In a replay, reverse-stepi lands on the instruction before; reverse-continue on the last
    breakpoint passed."""
    for program, addresses, exit_call in (
            ("z", ["0x00001000", "0x00001004", "0x00001038", "0x0000103C", "0x00001040"],
             "0x00001034"),
            ("v", ["0x00001000", "0x00001005", "0x0000103A", "0x0000103F", "0x00001044"],
             "0x00001038")):
        status, _, _ = t.output([t.dbg, "--record", program + ".log", program + ".zre"])
        check(status == 42, f"{program}: record")
        status, out, _ = t.session(program, "start\nstepi 4\nprint $pc\nreverse-stepi\nprint $pc\n"
                                   "reverse-stepi 2\nprint $pc\nstepi\nprint $pc\n",
                                   ["--replay", program + ".log"])
        values = re.findall(r"\$\d+ = (0x[0-9A-F]+)", out.decode())
        expect(values, [addresses[4], addresses[3], addresses[1], addresses[2]],
               f"{program}: reverse-stepi")
        # From the end of the run back before the exit call, to the last breakpoint passed,
        # to the start; then forward again to the end, the output shown anew.
        status, out, _ = t.session(program, f"break *{addresses[2]}\nrun\ncontinue\n"
                                   "reverse-stepi\nprint $pc\nreverse-continue\nprint $pc\n"
                                   "reverse-continue\nprint $pc\ncontinue\ncontinue\n",
                                   ["--replay", program + ".log"])
        text = out.decode()
        check(text.count("ok\n") == 2 and text.endswith("[program exited with status 42]\n"),
              f"{program}: forward after reverse: {text}")
        values = re.findall(r"\$\d+ = (0x[0-9A-F]+)", text)
        expect(values, [exit_call, addresses[2], "0x00001000"], f"{program}: reverse-continue")
        check("No more reverse-execution history." in text, f"{program}: start of history")
        expect(status, 42, f"{program}: status after the replay")


# At a terminal: (keys typed after a prompt, the value each command prints).  The history holds
# each line once; Home, End, the arrows, Delete come as the escape sequences terminals send.
LINE_EDITING = [
    (b"print 1+2\r", 3),
    (b"\x1b[A\r", 3),                                  # up: the line before
    (b"prnt 5\x1b[H\x1b[C\x1b[Ci\r", 5),             # Home, right twice, insert
    (b"print 77\x7f\r", 7),                            # Backspace
    (b"print 12\x1b[D\x1b[3~\x1b[F5\r", 15),         # left, Delete, End, type
    (b"\x1b[A\x1b[A\x1b[B\x15print 8\r", 8),          # up, up, down, Ctrl-U
    (b"print 6\x01\x0b\x10\x10\x0e\x10\x02\x02\x04\x064\r", 54),  # Ctrl-A K P P N P B B D F
    (b"\r", 54),                                       # an empty line repeats the last one
]


def test_line_editing(t):
    """At a terminal (a pty): the prompt, the editing keys and the history; Ctrl-D ends."""
    if os.name != "posix" or not os.access(t.dbg, os.X_OK):
        return
    try:  # a build for another host, run through an emulator, has no pty of its own here
        subprocess.run([t.dbg, "--help"], capture_output=True, timeout=TIMEOUT)
    except OSError:
        return
    import pty
    import select
    pid, fd = pty.fork()
    if pid == 0:
        os.chdir(t.dir)
        os.execv(t.dbg, [t.dbg, "z.zre"])
    out = b""
    sent = False

    def read_until_prompt():
        # The prompt of the next line: after the line feed that Enter prints, since every redraw
        # of the line being edited shows the prompt too.
        nonlocal out
        while not (out.endswith(b"(virari-dbg) ") and (b"\n" in out or not sent)):
            ready, _, _ = select.select([fd], [], [], TIMEOUT)
            if not ready:
                raise TimeoutError(f"no prompt after {out[-200:]!r}")
            try:
                chunk = os.read(fd, 4096)
            except OSError:
                chunk = b""
            if not chunk:
                raise EOFError(f"the debugger ended: {out[-200:]!r}")
            out += chunk
            out = re.sub(rb"\x1b\[[0-9]*[A-Za-z]", b"", out).replace(b"\r", b"")

    try:
        for keys, value in LINE_EDITING:
            read_until_prompt()
            out = b""
            os.write(fd, keys)
            sent = True
            read_until_prompt()
            printed = re.findall(rb"\$\d+ = 0x[0-9A-F]+ \((\d+)\)", out)
            expect(printed[-1:], [str(value).encode()], f"at a terminal, after {keys!r}")
        os.write(fd, b"\x04")  # Ctrl-D on an empty line: the end of input
        _, status = os.waitpid(pid, 0)
        expect(os.waitstatus_to_exitcode(status), 0, "the status after Ctrl-D")
    finally:
        os.close(fd)
        try:
            os.kill(pid, 9)
            os.waitpid(pid, 0)
        except OSError:
            pass


def assemble_programs(t):
    for name, text in (("z", ZR32), ("v", VM32), ("zf", ZR32_FAULT), ("vf", VM32_FAULT)):
        try:
            t.assemble(name, text, timeout=TIMEOUT)
        except (RuntimeError, subprocess.TimeoutExpired) as e:
            check(False, f"assembling {name}: {e}")  # the tests of the other programs go on


def main():
    t = Tools(host_run.arguments())
    host_run.run_tests((assemble_programs, test_table, test_map, test_assembler_map,
                        test_batch_sources, test_same_as_virari, test_trace, test_record_replay,
                        test_tcp_replay, test_reverse, test_line_editing, test_vm32_map), t)
    shutil.rmtree(t.dir, ignore_errors=True)
    return host_run.finish()


if __name__ == "__main__":
    sys.exit(main())
