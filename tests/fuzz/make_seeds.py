#!/usr/bin/env python3
"""Writes the seed corpora in tests/fuzz/corpus from the programs in tests/fuzz/seeds and
examples (assembled by the project's virari-asm), plus a few hand-made headers and call
sequences.  Run it after changing a seed program:

    python3 tests/fuzz/make_seeds.py --asm build/virari-asm
"""
import argparse
import pathlib
import struct
import subprocess
import tempfile

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent.parent
MAGIC = b"ZRE1"


def header(target=3, base=4096, entry=4096, code=0, gap=0, data=0, stack=0, heap=0,
           reserved=b"\0\0\0", magic=MAGIC):
    return (magic + bytes([target]) + reserved + struct.pack(
        "<8I", base, entry, code, gap, data, stack, heap, 0))


def engine_input(zre):
    """The engine targets' input: code size, entry offset, heap and stack choices, code, data."""
    _, _, entry, code, gap, data = struct.unpack_from("<IIIIII", zre, 4)
    assert gap == 0, "seed programs keep the data right after the code"
    body = zre[40:40 + code + data]
    return struct.pack("<HHBB", code, entry - 4096, 1, 3) + body


def loader_headers():
    hand = {
        "empty_vm32": header(target=0),
        "empty_zr32": header(target=3),
        "x86_64": header(target=1),
        "riscv_bad_base": header(target=2, base=8192),
        "unknown_target": header(target=7),
        "bad_base": header(base=8192),
        "sizes_wrap": header(code=0x80000000, data=0x80000000),
        "layout_past_4gib": header(stack=0xFFFFFFFF, heap=0xFFFFFFFF),
        "largest_memory": header(stack=0x10000, heap=0xFFFEE000),
        "tiny_memory_many_args": header(stack=16, heap=16, reserved=b"\x45\x3f\0"),
        "gap_and_data": header(code=4, gap=0x1001, data=3) + b"\x3f\0\0\0abc",
        "not_zre": b"ZRE0" + bytes(36),
        "short": MAGIC + bytes(30),
    }
    return hand


def syscall_inputs():
    # memory pages, break, target, fill; then per call: choice, nargs, four argument tags.
    def call(choice, nargs, *tags):
        tags = list(tags) + [0] * (4 - len(tags))
        return bytes([choice, nargs] + tags)
    prefix = bytes([1, 4, 1, 7])
    return {
        "write_read": prefix + call(1, 3, 8, 1, 2) + call(2, 3, 8, 13, 2) + call(2, 3, 8, 1, 2),
        "break": prefix + call(5, 1, 0) + call(5, 1, 3) + call(5, 1, 4) + call(5, 1, 0xF0, 0, 0, 0),
        "strings_out": prefix + call(11, 2, 1, 10) + call(9, 3, 0, 1, 10),
        "descriptors": prefix + call(3, 1, 8) + call(3, 1, 8) + call(1, 3, 8, 1, 0) +
                       call(16, 3, 8, 1, 2),
    }


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--asm", required=True, help="path of virari-asm")
    args = parser.parse_args()
    corpus = HERE / "corpus"
    for name in ("loader", "syscall", "zr32", "vm32"):
        (corpus / name).mkdir(parents=True, exist_ok=True)

    programs = sorted((HERE / "seeds").glob("*.s")) + sorted((ROOT / "examples").glob("*.s"))
    with tempfile.TemporaryDirectory() as tmp:
        for source in programs:
            out = pathlib.Path(tmp) / (source.stem + ".zre")
            subprocess.run([args.asm, str(source), "-o", str(out)], check=True)
            zre = out.read_bytes()
            engine = "zr32" if zre[4] == 3 else "vm32"
            (corpus / "loader" / (source.stem + ".zre")).write_bytes(zre)
            (corpus / engine / source.stem).write_bytes(engine_input(zre))
    for name, data in loader_headers().items():
        (corpus / "loader" / name).write_bytes(data)
    for name, data in syscall_inputs().items():
        (corpus / "syscall" / name).write_bytes(data)


if __name__ == "__main__":
    main()
