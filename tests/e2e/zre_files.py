"""Small helpers for end-to-end tests: build ZRE files byte by byte and run the real binary."""
import os
import struct
import subprocess

import host_run

MAGIC = b"ZRE1"
HALT = 0xFC000000  # ZR-32 HALT, short form


def header(target=3, base=4096, entry=4096, code_size=0, gap=0, data_size=0, stack=0, heap=0,
           magic=MAGIC, reserved=b"\0\0\0", tail=0):
    return (magic + bytes([target]) + reserved +
            struct.pack("<IIIIIIII", base, entry, code_size, gap, data_size, stack, heap, tail))


def program(code=b"", data=b"", **fields):
    """A whole ZRE file: header with the right sizes, then code, then data."""
    fields.setdefault("code_size", len(code))
    fields.setdefault("data_size", len(data))
    return header(**fields) + code + data


def zr32_words(*words):
    return b"".join(struct.pack("<I", w & 0xFFFFFFFF) for w in words)


def run(virari, args, cwd=None, stdin=b"", timeout=60):
    p = subprocess.run(host_run.command(virari, *args), cwd=cwd, input=stdin, capture_output=True,
                       timeout=timeout)
    return (p.returncode, host_run.console(p.stdout).decode("latin-1"),
            host_run.console(p.stderr).decode("latin-1"))


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)
    return path
