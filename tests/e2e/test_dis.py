#!/usr/bin/env python3
"""virari-dis through the real binary.  The round trip: the listing of any ZRE file that the
loader accepts assembles back into the same bytes, for files the assembler made (examples,
benchmarks and cases) and for hand-made ones (every opcode and form of both sets, unused fields
and ignored bits set, illegal codes, cut-off instructions, odd header fields, bytes after the
data).  Also the listing's shape and the loader's refusals."""
import concurrent.futures
import glob
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile

import host_run
from host_run import check

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))



class Tools:
    def __init__(self, opts):
        self.asm, self.dis = opts.asm, opts.dis
        self.dir = tempfile.mkdtemp(prefix="virari-dis-")

    def listing(self, data, name="p.zre"):
        path = os.path.join(self.dir, name)
        with open(path, "wb") as f:
            f.write(data)
        r = subprocess.run(host_run.command(self.dis, name), cwd=self.dir, capture_output=True, timeout=60)
        return (r.returncode, host_run.console(r.stdout).decode(),
                host_run.console(r.stderr).decode())

    def assemble(self, text):
        """A listing's text assembled: (bytes, "") or (None, why not)."""
        src = os.path.join(self.dir, "l.s")
        with open(src, "w") as f:
            f.write(text)
        return self.assembled(src, os.path.join(self.dir, "l.zre"))

    def assemble_file(self, path):
        """Assembles a source file where it stands, so that its includes are found."""
        return self.assembled(path, os.path.join(self.dir, "f.zre"))

    def assembled(self, src, out):
        if os.path.exists(out):
            os.remove(out)
        r = subprocess.run(host_run.command(self.asm, "-I", os.path.join(ROOT, "include"), src,
                                            "-o", out), capture_output=True, timeout=60)
        if r.returncode != 0:
            return None, f"status {r.returncode}: {r.stderr.decode()}"
        with open(out, "rb") as f:
            return f.read(), ""

    def round_trip(self, data, what):
        status, text, err = self.listing(data)
        if status != 0:
            check(False, f"{what}: virari-dis failed: {err}")
            return ""
        again, err = self.assemble(text)
        if again is None:
            check(False, f"{what}: the listing does not assemble: {err[:2000]}")
        elif again != data:
            at = next((i for i in range(min(len(data), len(again))) if data[i] != again[i]),
                      min(len(data), len(again)))
            line = next((l for l in text.splitlines() if f"{0x1000 + at - 40:08X}" in l), "?")
            check(False, f"{what}: bytes differ at file offset {at} (sizes {len(data)}, "
                         f"{len(again)}); near: {line}")
        return text


def zre(target, code, data=b"", entry=0x1000, gap=0, stack=0, heap=0, pad=0, spare=0, tail=b""):
    return (struct.pack("<IB", 0x3145525A, target) + pad.to_bytes(3, "little") +
            struct.pack("<8I", 4096, entry, len(code), gap, len(data), stack, heap, spare) +
            code + data + tail)


def w(op, rd=0, rs1=0, rs2=0, imm=0, long_form=False):
    return (op << 26 | rd << 22 | rs1 << 18 | rs2 << 14 | (1 << 13 if long_form else 0)
            | (imm & 0x1FFF))


def zr32_words(rng):
    """Every opcode in short and long form with plain, boundary and stray field values."""
    out = []
    for op in range(64):
        for rd, rs1, rs2, imm in [(0, 0, 0, 0), (1, 2, 3, 5), (15, 13, 12, -4096), (0, 0, 0, 4095),
                                  (11, 0, 0, -1), (0, 4, 0, 0), (0, 0, 7, 0), (3, 0, 0, 0)]:
            out.append(w(op, rd, rs1, rs2, imm))
            out.append(w(op, rd, rs1, rs2, 0, True))
            out.append(rng.choice([0, 1, 4095, 4096, 0xFFFFF000, 0xFFFFEFFF, 0x80000000,
                                   0x1000 + 4 * rng.randrange(600), rng.getrandbits(32)]))
            out.append(w(op, rd, rs1, rs2, imm, True))  # ignored low bits set
            out.append(rng.getrandbits(32))
    for cond in range(16):  # every condition, short and long, near and far targets
        for imm in (0, -1, 1, 7, -4096, 4095):
            out.append(w(32, cond, 1, 2, imm))
        for target in (0x1000, 0x1004, 0x1001, 0x1000 + 4 * 5000, 0xFFFFFFFC):
            out += [w(32, cond, 1, 2, 0, True), target]
    for _ in range(4000):
        word = rng.getrandbits(32)
        out.append(word)
        if word & 0x2000:
            out.append(rng.getrandbits(32))
    return b"".join(struct.pack("<I", x) for x in out)


def vm32_code(rng):
    code = bytearray()
    for op in range(256):
        code.append(op)
        code += struct.pack("<I", rng.choice([0, 1, 0xFFFFFFFF, 0x1000, 0x1005, 0x80000000,
                                              rng.getrandbits(32)]))
    for n in (0, 1, 5, 6, 255):
        code += bytes([58, n])
    for _ in range(3000):
        op = rng.randrange(256) if rng.random() < 0.2 else rng.randrange(60)
        code.append(op)
        if rng.random() < 0.5:
            code += struct.pack("<I", 0x1000 + rng.randrange(len(code) + 8))
    return bytes(code)


def main():
    opts = host_run.arguments()
    t = Tools(opts)
    rng = random.Random(20261217)

    # Hand-made files.
    words = zr32_words(rng)
    text = t.round_trip(zre(3, words), "ZR-32 opcodes and forms")
    check(text.count(".word") > 1000 and text.count(".L ") > 100 and text.count("\nL0") > 30,
          "the ZR-32 listing shows raw words, forced long forms and labels: "
          f"{text.count('.word')} {text.count('.L ')} {text.count(chr(10) + 'L0')}")
    for cut in (1, 2, 3):  # code that ends in a partial word
        t.round_trip(zre(3, words[:400] + b"\x01\x02\x03"[:cut]), f"ZR-32 code ending in {cut} bytes")
    t.round_trip(zre(3, struct.pack("<3I", w(45), w(45), w(1, 1, 0, 0, 0, True))),
                 "ZR-32 long form cut off by the end of the code")
    code = vm32_code(rng)
    t.round_trip(zre(0, code), "TUQ-VM32 opcodes")
    for cut in range(1, 5):
        t.round_trip(zre(0, bytes([16, 1]) + struct.pack("<I", 7)[:cut - 1]),
                     f"TUQ-VM32 PUSH cut off after {cut} bytes")
    t.round_trip(zre(0, bytes([16, 58])), "TUQ-VM32 SYS cut off")
    t.round_trip(zre(3, b"", entry=0x1000), "empty program")
    t.round_trip(zre(0, b"", b"", entry=0), "empty program, entry 0")
    for entry in (0x1002, 0x0FFF, 0xFFFFFFFF, 0x1004):
        t.round_trip(zre(3, struct.pack("<3I", w(45), w(45), w(63)), b"ab", entry=entry,
                         gap=0x123, stack=0xFFFFFFFF, heap=1, pad=0xABCDEF, spare=0x80000001,
                         tail=b"\x00trailing\xff"), f"odd header, entry {entry:#x}")
    t.round_trip(zre(0, bytes([0, 1]), bytes(range(256)) * 3, gap=0xFFFFFFF0, tail=b"x"),
                 "TUQ-VM32 with data, a huge gap and a tail")
    t.round_trip(zre(0, bytes([1]) + struct.pack("<I", 0x1010) + bytes([1]) + struct.pack("<I", 0x1013),
                     b"abc", gap=6), "TUQ-VM32 naming places in the data")
    t.round_trip(zre(3, b"", b"\xff" * 100 + b"ab" + b"\0" * 31 + b"c" + b"\0" * 40,
                     tail=b"\x07" * 33), "data with runs of one byte")

    # Every program the assembler makes from the examples and the cases comes back the same.
    # Three runs of the tools a file, about 150 files: side by side, each in a folder of its own
    # (one after another they were the longest suite under qemu).
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    sources = sorted(glob.glob(os.path.join(root, "examples", "*.s")) +
                     glob.glob(os.path.join(root, "bench", "*", "*.s")) +
                     glob.glob(os.path.join(root, "tests", "cases", "*", "*.s")))

    def source_round_trip(source):
        own = Tools(opts)
        try:
            data, err = own.assemble_file(source)
            if data is not None:  # files meant for .include alone (no .target) do not assemble
                own.round_trip(data, os.path.relpath(source, root))
        finally:
            shutil.rmtree(own.dir, ignore_errors=True)

    cpus = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count()
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(2, min(8, cpus or 2))) as pool:
        list(pool.map(source_round_trip, sources))

    # The listing's shape: heading, labels for branch targets, raw words with their decoding.
    status, text, _ = t.listing(zre(3, struct.pack("<6I", w(45), w(32, 1, 1, 2, -1), w(0, 1),
                                                   w(32, 11), w(45, 1), w(32, 0, 0, 0, 0)),
                                    b"hi", pad=1))
    for expected in ["; p.zre: ZR-32 program, entry 0x00001000",
                     "; code 24 bytes at 0x00001000, gap 0, data 2 bytes at 0x00001020",
                     "_start:\n        NOP", "BEQ     r1, r2, _start", "L00001014:\n        BRA     L00001014",
                     ".word   0x00400000", "op=0 (illegal) rd=1", "op=32 (BR) rd=11",
                     "op=45 (NOP) rd=1", ".header_pad 0x00000001", ".byte   0x68, 0x69"]:
        check(expected in text, f"listing lacks {expected!r}:\n{text}")
    status, text, _ = t.listing(zre(0, bytes([1, 5, 0, 0, 0, 48, 0, 16, 0, 0, 3, 58, 2, 1, 9])))
    for expected in ["PUSH    5", "JMP     _start", "illegal opcode 3", "SYS     2",
                     "PUSH cut off by the end of the code"]:
        check(expected in text, f"VM listing lacks {expected!r}:\n{text}")

    # Labels only where the operand is an address of their kind: a constant equal to the entry
    # or to a branch target stays a number; a SYS names its call when the number is plain.
    status, text, _ = t.listing(zre(3, struct.pack("<9I", w(1, 4, long_form=True), 0x1000,
                                                   w(38, long_form=True), 0x1000, w(1, 1, imm=1),
                                                   w(40), w(33, long_form=True), 0x1000, w(40)),
                                    b"hi"))
    for expected in ["LI      r4, 0x00001000", "PUSH    0x00001000", "CALL    _start",
                     "A0000000  SYS_WRITE\n", "A0000000\n"]:
        check(expected in text, f"ZR-32 listing lacks {expected!r}:\n{text}")
    check("r4, _start" not in text and "PUSH    _start" not in text, f"constants as labels:\n{text}")
    vm = (bytes([1]) + struct.pack("<I", 0x1000) + bytes([10]) +             # PUSH 0x1000, DROP
          bytes([1, 27, 0, 0, 0, 1, 8, 0, 0, 0, 9, 16, 1, 0, 0, 0, 0, 58, 3]) +  # PUSH 27 PUSH 8 DUP ADD PUSH 0 SYS 3
          bytes([1, 0, 0, 0, 0, 1, 7, 0, 0, 0, 11, 58, 2]) +                 # PUSH 0 PUSH 7 SWAP SYS 2
          bytes([9, 58, 2]) +                                                # DUP SYS 2: one word known
          bytes([1, 1, 0, 0, 0, 51]) + struct.pack("<I", 0x1000) + bytes([58, 1]))  # CALL; SYS 1
    status, text, _ = t.listing(zre(0, vm))
    for expected in ["PUSH    0x00001000", "3A 03  SYS_HOSTINFO", "3A 02  SYS_SPAWN", "3A 02\n",
                     "3A 01  SYS_WRITE"]:
        check(expected in text, f"VM listing lacks {expected!r}:\n{text}")

    # Files the loader refuses are refused alike.
    good = zre(3, struct.pack("<I", w(63)))
    cases = [
        (b"", "virari-dis: p.zre is not a ZRE program\n"),
        (good[:39], "virari-dis: p.zre is not a ZRE program\n"),
        (b"ZRE2" + good[4:], "virari-dis: p.zre is not a ZRE program\n"),
        (good[:4] + b"\x02" + good[5:],
         "virari-dis: p.zre was compiled for RISC-V; tuqrun runs ZR-32 (tuqcc -t zr32) and VM "
         "(tuqcc -t vm) programs. x86-64 and RISC-V programs run in TUQ-OS on a matching CPU.\n"),
        (good[:8] + struct.pack("<I", 8192) + good[12:], "virari-dis: p.zre: corrupt header\n"),
        (good[:16] + struct.pack("<I", 8) + good[20:], "virari-dis: p.zre: corrupt header\n"),
    ]
    for data, message in cases:
        status, text, err = t.listing(data)
        check(status == 1 and err == message and text == "",
              f"refusal: expected {message!r}, got {status} {err!r}")
    r = subprocess.run(host_run.command(t.dis, "missing.zre"), cwd=t.dir, capture_output=True,
                       timeout=60)
    check(r.returncode == 1 and host_run.console(r.stderr) == b"virari-dis: cannot open missing.zre: No such file or directory\n",
          f"missing file: {r.stderr!r}")

    return host_run.finish()


if __name__ == "__main__":
    sys.exit(main())
