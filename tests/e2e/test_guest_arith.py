#!/usr/bin/env python3
"""Guest arithmetic on both machines through real programs, against a plain reference: every
pair of edge values goes through every arithmetic, shift, comparison and branch condition of
each instruction set; each program writes its results as binary words on standard output."""
import sys
import tempfile

import host_run
from host_run import check
from zre_files import Guests, words

EDGE_VALUES = [
    0, 1, 2, 3, 5, 7, 8, 31, 32, 33, 63, 64, 0x7F, 0x80, 0xFF, 0x100, 0x17F, 0x7FFF, 0x8000,
    0xFFFF, 0x10000, 0x7FFFFFFE, 0x7FFFFFFF, 0x80000000, 0x80000001, 0xFFFFFFF9, 0xFFFFFFFE,
    0xFFFFFFFF, 0xDEADBEEF, 0x12345678,
]
PAIRS = [(a, b) for a in EDGE_VALUES for b in EDGE_VALUES]
MASK = 0xFFFFFFFF


def signed(v):
    return v - (1 << 32) if v & 0x80000000 else v


def quotient(a, b):  # toward zero, on magnitudes
    q = abs(signed(a)) // abs(signed(b))
    return -q if (signed(a) < 0) != (signed(b) < 0) else q


def sra(a, n):
    v = signed(a)
    for _ in range(n % 32):
        v = v // 2  # floor: sign-filling
    return v


def byte_signed(v):
    return (v & 0xFF) - 256 if v & 0x80 else v & 0xFF


# name: reference(a, b); None where the machine gives no result (division by zero is skipped)
COMMON = {
    "ADD": lambda a, b: a + b,
    "SUB": lambda a, b: a - b,
    "MUL": lambda a, b: signed(a) * signed(b),
    "DIV": lambda a, b: quotient(a, b) if b else 0,
    "REM": lambda a, b: signed(a) - quotient(a, b) * signed(b) if b else 0,
    "AND": lambda a, b: a & b,
    "OR": lambda a, b: a | b,
    "XOR": lambda a, b: a ^ b,
    "SHL": lambda a, b: a << (b % 32),
    "SRA": lambda a, b: sra(a, b),
    "SRL": lambda a, b: a >> (b % 32),
    "SEQ": lambda a, b: int(a == b),
    "SNE": lambda a, b: int(a != b),
    "SLT": lambda a, b: int(signed(a) < signed(b)),
    "SLE": lambda a, b: int(signed(a) <= signed(b)),
    "SGT": lambda a, b: int(signed(a) > signed(b)),
    "SGE": lambda a, b: int(signed(a) >= signed(b)),
}
ZR32_ONLY = {
    "RSUB": lambda a, b: b - a,
    "DIVU": lambda a, b: a // b if b else 0,
    "REMU": lambda a, b: a % b if b else 0,
    "SLTU": lambda a, b: int(a < b),
    "SGEU": lambda a, b: int(a >= b),
    "SXB": lambda a, b: byte_signed(a + b),
}
ZR32_BRANCHES = {
    "BEQ": lambda a, b: a == b, "BNE": lambda a, b: a != b,
    "BLT": lambda a, b: signed(a) < signed(b), "BGE": lambda a, b: signed(a) >= signed(b),
    "BLE": lambda a, b: signed(a) <= signed(b), "BGT": lambda a, b: signed(a) > signed(b),
    "BLTU": lambda a, b: a < b, "BGEU": lambda a, b: a >= b,
    "BLEU": lambda a, b: a <= b, "BGTU": lambda a, b: a > b,
}
VM32_UNARY = {
    "NEG": lambda a: -a,
    "NOT": lambda a: ~a,
    "LNOT": lambda a: int(a == 0),
    "SXB": lambda a: byte_signed(a),
}
DIVISIONS = {"DIV", "REM", "DIVU", "REMU"}
# ZR-32's short immediate (13 bits, sign-extended) as the B operand: the translator puts it into
# the host instruction itself.  The results go to a register the run keeps in a host register
# (r8, used all through the loop) and to one it keeps in memory (r3, unused elsewhere).
IMMEDIATE_OPS = {**{k: COMMON[k] for k in ("ADD", "SUB", "AND", "OR", "XOR")},
                 "SHL": lambda a, b: a << (b % 32), "SRA": lambda a, b: sra(a, b),
                 "SRL": lambda a, b: a >> (b % 32)}
IMMEDIATES = [0, 1, 31, 32, 4095, -1, -4096]


def pair_data():
    return ".data\npairs:\n" + "".join(f".word {a}, {b}\n" for a, b in PAIRS) + "pairs_end:\n"


def zr32_program():
    ops = {**COMMON, **ZR32_ONLY}
    body = []
    slot = 0
    for name in ops:
        guard = name in DIVISIONS
        if guard:
            body.append(f"BEQ r7, r0, skip_{name}")
        body.append(f"{name} r8, r6, r7")
        body.append(f"SW r8, [r9 + {4 * slot}]")
        if guard:
            body.append(f"skip_{name}:")
        slot += 1
    for name in ZR32_BRANCHES:
        body += ["LI r8, 1", f"{name} r6, r7, taken_{name}", "LI r8, 0", f"taken_{name}:",
                 f"SW r8, [r9 + {4 * slot}]"]
        slot += 1
    for name in IMMEDIATE_OPS:
        for imm in IMMEDIATES:
            for rd in ("r8", "r3"):
                body += [f"{name} {rd}, r6, {imm}", f"SW {rd}, [r9 + {4 * slot}]"]
                slot += 1
    source = f"""
        .target zr32
_start: LI      r10, pairs
        LI      r9, results
loop:   LI      r11, pairs_end
        BGEU    r10, r11, done
        LW      r6, [r10]
        LW      r7, [r10 + 4]
        {chr(10).join(body)}
        ADD     r10, r10, 8
        ADD     r9, r9, {4 * slot}
        BRA     loop
done:   LI      r1, 1
        LI      r2, 1
        LI      r3, results
        LI      r4, {4 * slot * len(PAIRS)}
        SYS
        LI      r1, 0
        LI      r2, 0
        SYS
{pair_data()}
results: .space {4 * slot * len(PAIRS)}
"""
    expected = []
    for a, b in PAIRS:
        expected += [f(a, b) & MASK for f in ops.values()]
        expected += [int(f(a, b)) for f in ZR32_BRANCHES.values()]
        expected += [f(a, imm & MASK) & MASK for f in IMMEDIATE_OPS.values()
                     for imm in IMMEDIATES for _ in range(2)]
    return source, expected


def vm32_program():
    # The pair pointer and the results pointer live in memory: ptr and out.
    a_value = "PUSH ptr\nLOADW\nLOADW"
    b_value = "PUSH ptr\nLOADW\nPUSH 4\nADD\nLOADW"
    body = []
    slot = 0

    def store(compute):
        nonlocal slot
        body.extend(["PUSH out", "LOADW", f"PUSH {4 * slot}", "ADD", compute, "STOREW", "DROP"])
        slot += 1

    for name in COMMON:
        if name in DIVISIONS:
            body += [b_value, f"JZ skip_{name}"]
        store(f"{a_value}\n{b_value}\n{name}")
        if name in DIVISIONS:
            body.append(f"skip_{name}:")
    for name in VM32_UNARY:
        store(f"{a_value}\n{name}")
    source = f"""
        .target vm32
_start:
loop:   PUSH    ptr
        LOADW
        PUSH    pairs_end
        SLT
        JZ      done
        {chr(10).join(body)}
        PUSH    ptr
        PUSH    ptr
        LOADW
        PUSH    8
        ADD
        STOREW
        DROP
        PUSH    out
        PUSH    out
        LOADW
        PUSH    {4 * slot}
        ADD
        STOREW
        DROP
        JMP     loop
done:   PUSH    1
        PUSH    1
        PUSH    results
        PUSH    {4 * slot * len(PAIRS)}
        SYS     4
        DROP
        PUSH    0
        PUSH    0
        SYS     2
{pair_data()}
ptr:    .word   pairs
out:    .word   results
results: .space {4 * slot * len(PAIRS)}
"""
    expected = []
    for a, b in PAIRS:
        expected += [f(a, b) & MASK for f in COMMON.values()]
        expected += [f(a) & MASK for f in VM32_UNARY.values()]
    return source, expected


def main():
    opts = host_run.arguments()
    for engine, (source, expected) in (("zr32", zr32_program()), ("vm32", vm32_program())):
        with tempfile.TemporaryDirectory() as d:
            guests = Guests(opts.virari, opts.asm, d)
            r = guests.run(["--turbo", guests.assemble("arith", source)])
        got = [word & MASK for word in words(r.stdout)]
        if not check(r.returncode == 0 and len(got) == len(expected),
                     f"{engine}: status {r.returncode}, {len(got)} results of "
                     f"{len(expected)}: {r.stderr[-300:]!r}"):
            continue
        per_pair = len(expected) // len(PAIRS)
        wrong = [(i, x, y) for i, (x, y) in enumerate(zip(got, expected)) if x != y]
        for i, x, y in wrong[:40]:
            a, b = PAIRS[i // per_pair]
            check(False, f"{engine}: result {i % per_pair} for a=0x{a:08X} b=0x{b:08X}: "
                         f"got 0x{x:08X}, expected 0x{y:08X}")
        check(len(wrong) <= 40, f"{engine}: {len(wrong) - 40} more results wrong")
    sys.exit(host_run.finish())


if __name__ == "__main__":
    main()
