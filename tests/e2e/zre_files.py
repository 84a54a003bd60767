"""Small helpers for end-to-end tests: build ZRE files byte by byte or from assembly source, and
run the real binary."""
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


def words(data):
    """The whole little-endian words of `data` as signed numbers: results a guest wrote out."""
    return list(struct.unpack(f"<{len(data) // 4}i", data[:len(data) // 4 * 4]))


ZR32_REGISTERS = {f"r{i}" for i in range(16)} | {"sp", "fp"}


def zr32_sys(number, *args):
    """ZR-32 lines for one system call: each argument into r2, r3, ... (moved from a register,
    else loaded: a number, a label or an expression), then the number into r1 (last, so that r1
    may be an argument) and SYS."""
    lines = [f"    {'MOV' if str(arg) in ZR32_REGISTERS else 'LI'} r{i + 2}, {arg}"
             for i, arg in enumerate(args)]
    return "\n".join(lines + [f"    LI r1, {number}", "    SYS"]) + "\n"


class Guests:
    """Guest programs assembled from source in one working folder, where they also run."""

    def __init__(self, virari, asm, workdir, library=""):
        self.virari, self.asm, self.dir = virari, asm, workdir
        self.library = library  # routines every program of build() carries after its code

    def assemble(self, name, source, timeout=60):
        """NAME.s holding `source`, assembled into NAME.zre; returns that name.  A source that
        does not assemble raises, with the assembler's message."""
        write(self.path(name + ".s"), source.encode())
        r = subprocess.run(host_run.command(self.asm, name + ".s", "-o", name + ".zre"),
                           cwd=self.dir, capture_output=True, timeout=timeout)
        if r.returncode != 0:
            raise RuntimeError(f"{name}.s does not assemble (status {r.returncode}): "
                               f"{r.stderr.decode(errors='replace')}")
        return name + ".zre"

    def build(self, name, code, data=""):
        """A ZR-32 program that starts with `code`, then the library, then `data`."""
        return self.assemble(name, ".target zr32\n_start:\n" + code + self.library + ".data\n"
                             + data)

    def run(self, argv, stdin=b"", timeout=120, **options):
        """Runs virari with `argv` here; the result's stdout and stderr are console text."""
        r = subprocess.run(host_run.command(self.virari, *argv), cwd=self.dir, input=stdin,
                           capture_output=True, timeout=timeout, **options)
        r.stdout, r.stderr = host_run.console(r.stdout), host_run.console(r.stderr)
        return r

    def reader_goes(self, argv, fd, count, wait):
        """Runs virari with `argv`, console stream `fd` (1 or 2) into a pipe, the other to
        nowhere; reads `count` bytes and closes the pipe, as `head -1` does.  Returns the bytes
        read and the exit status (a run not ended within `wait` seconds is killed)."""
        r, w = os.pipe()
        p = subprocess.Popen(host_run.command(self.virari, *argv), cwd=self.dir,
                             stdout=w if fd == 1 else subprocess.DEVNULL,
                             stderr=w if fd == 2 else subprocess.DEVNULL)
        os.close(w)
        first = os.read(r, count)
        os.close(r)
        try:
            p.wait(timeout=wait)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()
        return first, p.returncode

    def path(self, name):
        return os.path.join(self.dir, name)

    def body(self, name):
        """The bytes of a file here, or None where there is none."""
        try:
            with open(self.path(name), "rb") as f:
                return f.read()
        except FileNotFoundError:
            return None


def texts_into_closed_pipe(virari):
    """The help and version texts (and the usage of a bare call) into a pipe nobody reads: the
    runner still ends with the text's own status."""
    for args, status in ((["--version"], 0), (["--help"], 0), (["-h"], 0), ([], 1)):
        r, w = os.pipe()
        os.close(r)
        p = subprocess.run(host_run.command(virari, *args), stdout=w, stderr=subprocess.DEVNULL,
                           timeout=30)
        os.close(w)
        host_run.check(p.returncode == status,
                       f"{args!r} into a closed pipe: status {p.returncode}")
