#!/usr/bin/env python3
"""virari-asm through the real binary: encodings of both instruction sets, the automatic and
forced long forms, expressions, sections and header directives, and the error table."""
import os
import struct
import subprocess
import sys
import tempfile

import host_run
from host_run import check




def assemble(asm, source, name="t.s"):
    """Returns (exit status, stderr text, output bytes or None)."""
    with tempfile.TemporaryDirectory() as d:
        with open(os.path.join(d, name), "w") as f:
            f.write(source)
        r = subprocess.run(host_run.command(asm, name, "-o", "out.zre"), cwd=d, capture_output=True,
                           timeout=60)
        out = os.path.join(d, "out.zre")
        data = open(out, "rb").read() if os.path.exists(out) else None
        return r.returncode, r.stderr.decode(errors="replace"), data


def w(op, rd=0, rs1=0, rs2=0, imm=0, long_form=False):
    return (op << 26 | rd << 22 | rs1 << 18 | rs2 << 14 | (1 << 13 if long_form else 0)
            | (imm & 0x1FFF))


def words(data):
    code_size = struct.unpack_from("<I", data, 16)[0]
    return list(struct.unpack_from(f"<{code_size // 4}I", data, 40))


# (ZR-32 source lines at 0x1000, expected code words)
ZR32 = [
    ("ADD r1, r2, r3", [w(1, 1, 2, 3)]),
    ("ADD r1, r2, r3 + 7", [w(1, 1, 2, 3, 7)]),
    ("SUB r15, sp, fp - 1", [w(2, 15, 13, 12, -1)]),
    ("RSUB r1, r2, -4096", [w(3, 1, 2, 0, -4096)]),
    ("MUL r1, r2, 4095", [w(4, 1, 2, 0, 4095)]),
    ("DIV r1, r2, 4096", [w(5, 1, 2, 0, 0, True), 4096]),
    ("REM r1, r2, -4097", [w(6, 1, 2, 0, 0, True), 0xFFFFEFFF]),
    ("DIVU r1, r2, 0xFFFFFFFF", [w(7, 1, 2, 0, -1)]),
    ("REMU.L r1, r2, 1", [w(8, 1, 2, 0, 0, True), 1]),
    ("AND.S r1, r2, 3", [w(9, 1, 2, 0, 3)]),
    ("OR r0, r0, r0\nXOR r1, r1, r1\nSHL r1, r1, 2\nSRA r1, r1, 2\nSRL r1, r1, 2",
     [w(10), w(11, 1, 1, 1), w(12, 1, 1, 0, 2), w(13, 1, 1, 0, 2), w(14, 1, 1, 0, 2)]),
    ("SXB r1, r2, 0", [w(15, 1, 2)]),
    ("SEQ r1,r2,r3\nSNE r1,r2,r3\nSLT r1,r2,r3\nSLE r1,r2,r3\nSGT r1,r2,r3\nSGE r1,r2,r3\n"
     "SLTU r1,r2,r3\nSGEU r1,r2,r3", [w(op, 1, 2, 3) for op in range(16, 24)]),
    ("LB r1, [r2]\nLBU r1, [r2 + r3]\nLH r1, [r2 + 8]\nLHU r1, [r2 + r3 + 8]\nLW r1, [100]",
     [w(24, 1, 2), w(25, 1, 2, 3), w(26, 1, 2, 0, 8), w(27, 1, 2, 3, 8), w(28, 1, 0, 0, 100)]),
    ("SB r4, [r2 - 1]\nSH r4, [sp]\nSW r4, [0x2000]",
     [w(29, 4, 2, 0, -1), w(30, 4, 13), w(31, 4, 0, 0, 0, True), 0x2000]),
    ("CALL r5\nJMP r5 + r6 + 4\nPUSH 7\nPOP r9",
     [w(33, 0, 5), w(34, 0, 5, 6, 4), w(38, 0, 0, 0, 7), w(39, 9)]),
    ("RET\nRET 8\nRET r3\nENTER 16\nLEAVE\nSYS\nNOP\nHALT",
     [w(35), w(35, 0, 0, 0, 8), w(35, 0, 0, 3), w(36, 0, 0, 0, 16), w(37), w(40), w(45), w(63)]),
    ("BCOPY r1, r2, r3\nBFILL r1, r2, 64\nCPUID r1\nRDCYC r2\nCLR r3",
     [w(41, 1, 2, 3), w(42, 1, 2, 0, 64), w(43, 1), w(44, 2), w(46, 3)]),
    ("HALT.L\nNOP.L", [w(63, long_form=True), 0, w(45, long_form=True), 0]),
    ("LI r1, 5\nLI r2, 0x12345678\nMOV r3, r4",
     [w(1, 1, 0, 0, 5), w(1, 2, 0, 0, 0, True), 0x12345678, w(1, 3, 4)]),
    # Branches: short form is relative to the branch itself, in words; long form is absolute.
    ("top: BRA top\nBEQ r1, r2, top\nBNE r1, r2, end\nend: BRA.L top",
     [w(32, 0, 0, 0, 0), w(32, 1, 1, 2, -1), w(32, 2, 1, 2, 1), w(32, 0, 0, 0, 0, True), 0x1000]),
    ("BLT r1,r2,.\nBGE r1,r2,.\nBLE r1,r2,.\nBGT r1,r2,.\nBLTU r1,r2,.\nBGEU r1,r2,.\n"
     "BLEU r1,r2,.\nBGTU r1,r2,.", [w(32, c, 1, 2) for c in range(3, 11)]),
    ("BRA 0x1000 + 4 * 4095\nBRA 0x1004 + 4 * 4096\nBRA 0x1009",
     [w(32, imm=4095), w(32, long_form=True), 0x1004 + 4 * 4096, w(32, long_form=True), 0x1009]),
    ("BRA far\n.space 16384\nfar: HALT",  # out of reach forwards: grows to the long form
     [w(32, long_form=True), 0x1008 + 16384] + [0] * 4096 + [w(63)]),
    # Expressions and constants
    (".equ N, 3\nLI r1, (N + 1) * 2 - ~0 | 0x100\nLI r2, 1 << 4 >> 2 ^ 7 & 5\n"
     "LI r3, -(10 / 3) + 10 % 3\nLI r4, 'A'", [w(1, 1, 0, 0, 0x109), w(1, 2, 0, 0, 4 ^ 5),
                                              w(1, 3, 0, 0, -2), w(1, 4, 0, 0, 65)]),
    ("LI r1, later\nlater: .word ., later - 0x1000",
     [w(1, 1, 0, 0, 0, True), 0x1008, 0x1008, 8]),
    ("ld: .word 0xFFFFFFFF, -1, 0\n.half 0xFFFF, -2\n.byte 1, 2, 255, -128",
     [0xFFFFFFFF, 0xFFFFFFFF, 0, 0xFFFEFFFF, 0x80FF0201]),
    ("nop\nadd R1, R2, SP", [w(45), w(1, 1, 2, 13)]),
]

# (VM source at 0x1000, expected code bytes)
VM32 = [
    ("HALT\nPUSH 5\nLEA -8\nLOADB\nLOADW\nSTOREB\nSTOREW\nDUP\nDROP\nSWAP\nSXB",
     bytes([0, 1, 5, 0, 0, 0, 2]) + struct.pack("<i", -8) + bytes([4, 6, 7, 8, 9, 10, 11, 12])),
    ("ADD\nSUB\nMUL\nDIV\nREM\nAND\nOR\nXOR\nSHL\nSRA\nSRL\nSEQ\nSNE\nSLT\nSLE\nSGT\nSGE\n"
     "NEG\nLNOT\nNOT", bytes(range(16, 36))),
    ("a: JMP a\nJZ b\nJNZ 7\nb: CALL a\nCALLI\nENTER 16\nLEAVE\nADJ -2\nPUSHACC\nPOPACC\n"
     "SYS 6\nSYS 0\nBCOPY 0xFFFFFFFF",
     bytes([48]) + struct.pack("<I", 0x1000) + bytes([49]) + struct.pack("<I", 0x100F) +
     bytes([50, 7, 0, 0, 0, 51]) + struct.pack("<I", 0x1000) + bytes([52, 53, 16, 0, 0, 0, 54, 55])
     + struct.pack("<i", -2) + bytes([56, 57, 58, 6, 58, 0, 59, 255, 255, 255, 255])),
    ("push 1\n.byte 3, 0x3C", bytes([1, 1, 0, 0, 0, 3, 0x3C])),
]

# (source, message the assembler must print); the file is t.s, errors name file:line:column.
ERRORS = [
    (".target zr32\nFOO r1, r2, r3", "t.s:2:1: error: unknown mnemonic 'FOO'"),
    (".target zr32\n  ADD.X r1, r2, r3", "t.s:2:3: error: unknown mnemonic 'ADD.X'"),
    (".target vm32\nLW", "t.s:2:1: error: unknown mnemonic 'LW'"),
    (".target zr32\nADD r1, r16, r3", "t.s:2:9: error: bad register 'r16'"),
    (".target zr32\nPOP x", "t.s:2:5: error: expected a register (r0..r15, sp, fp), found 'x'"),
    (".target zr32\nSW [r2], r1",
     "t.s:2:4: error: expected a register (r0..r15, sp, fp), found '['"),
    (".target zr32\nLW r1, r2",
     "t.s:2:8: error: expected an address in brackets, [rs1 + rs2 + EXPR], found 'r2'"),
    (".target zr32\nLW r1, [r2",
     "t.s:2:9: error: expected an address in brackets, [rs1 + rs2 + EXPR], found no ']'"),
    (".target zr32\nADD r1, r2, r3 r4",
     "t.s:2:16: error: expected '+' or '-' after a register, found 'r4'"),
    (".target zr32\nLI r1, (2 + 3", "t.s:2:8: error: expected ')', found the end of the operand"),
    (".target zr32\nLI r1, 2 3", "t.s:2:10: error: unexpected '3' after the expression"),
    (".target vm32\nLI r1, 2",
     "t.s:2:1: error: unknown mnemonic 'LI' (a ZR-32 instruction; this program is .target vm32)"),
    (".target vm32\nBEQ.L 4",
     "t.s:2:1: error: unknown mnemonic 'BEQ.L' (a ZR-32 instruction; this program is .target vm32)"),
    (".target zr32\nPUSHACC",
     "t.s:2:1: error: unknown mnemonic 'PUSHACC' (a TUQ-VM32 instruction; this program is .target zr32)"),
    (".target zr32\nLW r1, [r2 + r3 + r4]", "t.s:2:19: error: too many registers"),
    (".target zr32\nADD.S r1, r2, 4096",
     "t.s:2:1: error: immediate 4096 does not fit the short form (-4096..4095)"),
    (".target zr32\nLI.S r1, -4097", "t.s:2:1: error: immediate -4097 does not fit"),
    (".target zr32\nBRA.S 0x1000 + 4 * 4096", "t.s:2:1: error: branch target is out of reach"),
    (".target zr32\nBRA.S 0x1002", "t.s:2:1: error: branch target is out of reach"),
    (".target zr32\nJMP nowhere", "t.s:2:5: error: undefined label 'nowhere'"),
    (".target zr32\nx: NOP\n  x: NOP", "t.s:3:3: error: duplicate label 'x' (first defined at line 2)"),
    (".target zr32\n.equ x, 1\nx: NOP", "t.s:3:1: error: duplicate label 'x'"),
    (".target vm32\nSYS 256", "t.s:2:1: error: value 256 does not fit a byte"),
    (".target zr32\n.byte 256", "t.s:2:1: error: value 256 does not fit a byte"),
    (".target zr32\n.word 0x100000000", "t.s:2:7: error: number '0x100000000' does not fit"),
    (".target zr32\nLI r1, 1 / 0", "t.s:2:10: error: division by zero"),
    (".target zr32\nADD r1, r2", "t.s:2:1: error: ADD takes 3 operands: ADD rd, rs1, rs2 + EXPR"),
    (".target zr32\nSB r1", "t.s:2:1: error: SB takes 2 operands: SB rd, [rs1 + rs2 + EXPR]"),
    (".target zr32\nBNE r1, x", "t.s:2:1: error: BNE takes 3 operands: BNE rs1, rs2, TARGET"),
    (".target vm32\nPUSH", "t.s:2:1: error: PUSH takes 1 operand: PUSH EXPR"),
    (".target vm32\nSYS", "t.s:2:1: error: SYS takes 1 operand: SYS COUNT"),
    (".target vm32\nDUP 1", "t.s:2:1: error: DUP takes no operand"),
    (".target zr32\n.equ 5, 1", "t.s:2:6: error: expected a name after .equ, found '5'"),
    (".target zr32\n.space", "t.s:2:1: error: wrong number of operands for .space: .space SIZE [, FILL]"),
    (".target zr32\n.byte 1\nNOP", "t.s:3:1: error: instruction at a misaligned address"),
    ("NOP", "t.s:1:1: error: the program must start with .target"),
    (".target arm", "t.s:1:9: error: unknown target 'arm': expected zr32 or vm32"),
    (".target zr32\n.bogus 1", "t.s:2:1: error: unknown directive '.bogus'"),
    (".target zr32\nLI r1, \"s\"", "t.s:2:8: error: expected an expression, found a string"),
    (".target zr32\n.ascii \"abc", "t.s:2:8: error: unterminated string"),
    (".target zr32\n.equ a, a + 1\nLI r1, a", "cannot be determined"),
]


def header(data):
    return struct.unpack_from("<IB3xIIIIIIII", data, 0)


def main():
    asm = host_run.arguments().asm

    for body, expected in ZR32:
        status, err, data = assemble(asm, ".target zr32\n" + body + "\n")
        check(status == 0 and data is not None, f"{body!r} does not assemble: {err}")
        if data:
            got = words(data)
            check(got == expected, f"{body!r}: got {[hex(x) for x in got][:8]}, "
                                   f"expected {[hex(x) for x in expected][:8]}")
    for body, expected in VM32:
        status, err, data = assemble(asm, ".target vm32\n" + body + "\n")
        check(status == 0 and data is not None, f"{body!r} does not assemble: {err}")
        if data:
            check(data[40:] == expected, f"{body!r}: got {data[40:].hex()}, expected {expected.hex()}")

    # Header: defaults, then every field set; data after code and gap at a 16-byte boundary.
    status, err, data = assemble(asm, ".target zr32\nNOP\n.data\nd: .word d\n")
    check(header(data) == (0x3145525A, 3, 4096, 4096, 4, 0, 4, 0, 0, 0),
          f"default header {header(data)}")
    check(data[44:48] == struct.pack("<I", 0x1010), "data label after code at 16-byte boundary")
    status, err, data = assemble(asm, ".target zr32\n.gap 0x20\nNOP\n_start: HALT\n.data\n"
                                      "d: .word d\n.stack 0x2000\n.heap 0x3000\n")
    check(header(data) == (0x3145525A, 3, 4096, 0x1004, 8, 0x20, 4, 0x2000, 0x3000, 0),
          f"header with _start and sizes {header(data)}")
    check(data[48:52] == struct.pack("<I", 0x1030), "data label after code and gap")
    status, err, data = assemble(asm, ".target vm32\n.entry 0x1234\n.header_target 7\n"
                                      ".header_base 8192\n.header_magic 0x11223344\n"
                                      ".header_pad 0xABCDEF\n.header_reserved 0xFFFFFFFF\n"
                                      "HALT\n.data\n.asciz \"hi\\n\"\n.align 8\n.space 3, 'x'\n"
                                      ".tail\n.byte 9\n")
    check(data[:40] == struct.pack("<I", 0x11223344) + bytes([7, 0xEF, 0xCD, 0xAB]) +
          struct.pack("<8I", 8192, 0x1234, 1, 0, 11, 0, 0, 0xFFFFFFFF),
          f"raw header fields {data[:40].hex()}")
    check(data[40:] == b"\0hi\n\0\0\0\0\0xxx\x09", f"data and tail {data[40:]!r}")

    for source, message in ERRORS:
        status, err, data = assemble(asm, source + "\n")
        check(status == 1 and message in err and data is None,
              f"{source!r}: expected exit 1 with {message!r} and no file; got {status}, {err!r}")

    # Command line: default output name, missing source.
    with tempfile.TemporaryDirectory() as d:
        with open(os.path.join(d, "prog.s"), "w") as f:
            f.write(".target vm32\nHALT\n")
        r = subprocess.run(host_run.command(asm, "prog.s"), cwd=d, capture_output=True, timeout=60)
        check(r.returncode == 0 and os.path.exists(os.path.join(d, "prog.zre")),
              "without -o the output is prog.zre")
        r = subprocess.run(host_run.command(asm, "missing.s"), cwd=d, capture_output=True,
                           timeout=60)
        check(r.returncode == 1 and
              host_run.console(r.stderr) ==
              b"virari-asm: cannot open missing.s: No such file or directory\n",
              f"missing source: {r.stderr!r}")

    # .include: a shared routine file, read relative to the including file; errors inside it
    # name the included file and its own line; a missing file and a loop of includes are errors.
    with tempfile.TemporaryDirectory() as d:
        os.mkdir(os.path.join(d, "lib"))
        files = {
            "prog.s": ".target zr32\nCALL f\nHALT\n.include \"lib/f.s\" ; shared\n",
            "lib/f.s": "f: .include \"g.s\"\n",  # only a whole line includes
            "lib/g.s": "RET\n",
            "bad.s": ".target zr32\n.include \"lib/bad_inner.s\"\n",
            "lib/bad_inner.s": "NOP\nFROB r1\n",
            "missing.s": ".target zr32\n  .include \"nowhere.s\"\n",
            "loop.s": ".target zr32\n.include \"loop.s\"\n",
        }
        for name, text in files.items():
            with open(os.path.join(d, name), "w") as f:
                f.write(text)
        run = lambda name: subprocess.run(host_run.command(asm, name, "-o", "out.zre"), cwd=d,
                                             capture_output=True, timeout=60)
        r = run("prog.s")
        check(r.returncode == 1 and b"lib/f.s:1:4: error" in r.stderr,
              f"an include after a label is not an include: {r.stderr!r}")
        with open(os.path.join(d, "lib/f.s"), "w") as f:
            f.write("f:\n.include \"g.s\"\n")
        r = run("prog.s")
        data = open(os.path.join(d, "out.zre"), "rb").read() if r.returncode == 0 else b""
        check(r.returncode == 0 and words(data) == [w(33, long_form=True), 0x100C,
                                                    w(63), w(35)],
              f"included routine: {r.stderr!r} {data[40:].hex()}")
        r = run("bad.s")
        check(r.returncode == 1 and r.stderr.startswith(b"lib/bad_inner.s:2:1: error: "),
              f"error inside an included file: {r.stderr!r}")
        r = run("missing.s")
        check(host_run.console(r.stderr) == b"missing.s:2:3: error: cannot open 'nowhere.s': No such file or directory\n"
                          b'      .include "nowhere.s"\n'
                          b"      ^\n", f"{r.stderr!r}")
        r = run("loop.s")
        check(r.returncode == 1 and b"includes nest too deeply" in r.stderr, f"{r.stderr!r}")

    return host_run.finish()


if __name__ == "__main__":
    sys.exit(main())
