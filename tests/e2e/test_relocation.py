#!/usr/bin/env python3
"""The tools find their data wherever they are unpacked, through the real binaries.

On Linux, native or emulated: an install tree moved to another folder after `cmake --install` still
assembles and runs every example with no -I (the include library is found beside bin/),
VIRARI_INCLUDE names another folder instead, and a program with no tree around it falls back on
the configured prefix.  In a Windows build (under Wine): the zip the build makes, unpacked into
a scratch folder, assembles every example and runs them from there with no other setup."""
import os
import shutil
import subprocess
import sys
import tempfile
import zipfile

import host_run
from host_run import check

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
HELLO = "Hello, world!\n"


def run(cmd, cwd=None, env=None, timeout=120):
    r = subprocess.run(cmd, cwd=cwd, env=env, capture_output=True, timeout=timeout)
    return (r.returncode, host_run.console(r.stdout).decode(errors="replace"),
            host_run.console(r.stderr).decode(errors="replace"))


def assemble_and_run_examples(asm, virari, examples, work, what, env=None):
    """Every example assembled by `asm` with no -I, in `work`; hello and hello_vm run."""
    names = sorted(n[:-2] for n in os.listdir(examples) if n.endswith(".s"))
    check("hello" in names and "hello_vm" in names, f"{what}: no examples in {examples}")
    for name in names:
        status, _, err = run(host_run.command(asm, os.path.join(examples, name + ".s"), "-o",
                                              name + ".zre"), cwd=work, env=env)
        check(status == 0 and err == "", f"{what}: {name}.s does not assemble: {status} {err}")
    for name in ("hello", "hello_vm"):
        got = run(host_run.command(virari, "--turbo", name + ".zre"), cwd=work, env=env)
        check(got == (0, HELLO, ""), f"{what}: {name}.zre: {got}")


def moved_install(build, scratch):
    first = os.path.join(scratch, "first")
    status, out, err = run(["cmake", "--install", build, "--prefix", first], timeout=300)
    check(status == 0, f"install: {out}{err}")
    moved = os.path.join(scratch, "elsewhere", "deeper", "tree")
    os.makedirs(os.path.dirname(moved))
    os.rename(first, moved)
    asm = host_run.tool(os.path.join(moved, "bin"), "virari-asm")
    virari = host_run.tool(os.path.join(moved, "bin"), "virari")
    include = os.path.join(moved, "share", "virari", "include")

    work = os.path.join(scratch, "work")
    os.mkdir(work)
    assemble_and_run_examples(asm, virari, os.path.join(moved, "share/doc/virari/examples"),
                              work, "moved tree")
    _, out, _ = run(host_run.command(asm, "--help"))
    check(include in out, f"the moved virari-asm names another include folder: {out}")

    # VIRARI_INCLUDE wins over the tree: a folder of its own, the only one with this file.
    own = os.path.join(scratch, "own-include")
    os.makedirs(os.path.join(own, "zr32"))
    with open(os.path.join(own, "zr32", "mine.s"), "w") as f:
        f.write(".equ MINE, 7\n")
    with open(os.path.join(work, "uses.s"), "w") as f:
        f.write(".target zr32\n.include \"zr32/mine.s\"\nLI r1, MINE\nHALT\n")
    env = dict(os.environ, VIRARI_INCLUDE=own)
    got = run(host_run.command(asm, "uses.s"), cwd=work, env=env)
    check(got[0] == 0, f"VIRARI_INCLUDE is not searched: {got}")
    got = run(host_run.command(asm, "uses.s"), cwd=work)
    check(got[0] == 1 and "cannot open 'zr32/mine.s'" in got[2], f"without it: {got}")
    got = run(host_run.command(virari, "uses.zre"), cwd=work)
    check(got == (7, "", ""), f"uses.zre: {got}")
    _, out, _ = run(host_run.command(asm, "--help"), env=env)
    check(own in out, f"--help does not name VIRARI_INCLUDE's folder: {out}")

    # A program alone, with no tree around it, looks in the prefix it was configured for.
    alone = os.path.join(scratch, "alone")
    os.mkdir(alone)
    shutil.copy(asm, alone)
    cache = open(os.path.join(build, "CMakeCache.txt")).read()
    prefix = cache.split("CMAKE_INSTALL_PREFIX:PATH=", 1)[1].split("\n", 1)[0]
    _, out, _ = run(host_run.command(os.path.join(alone, os.path.basename(asm)), "--help"))
    check(os.path.join(prefix, "share/virari/include") in out,
          f"a program alone does not fall back on {prefix}: {out}")


def windows_zip(build, scratch):
    zips = [n for n in os.listdir(build) if n.endswith("-windows-x64.zip")]
    check(len(zips) == 1, f"the Windows build made {zips}, not one zip")
    if len(zips) != 1:
        return
    with zipfile.ZipFile(os.path.join(build, zips[0])) as z:
        z.extractall(scratch)
    folder = os.path.join(scratch, zips[0][:-4])
    for part in ("virari.exe", "virari-asm.exe", "virari-dis.exe", "virari-dbg.exe",
                 "README.md", "docs/assembly.md", "include/zr32/sys.s", "include/vm32/print.s",
                 "examples/hello.s", "examples/lib/exits.s"):
        check(os.path.exists(os.path.join(folder, part)), f"the zip has no {part}")
    # As a user would: from the unpacked folder, with relative paths only.
    assemble_and_run_examples(os.path.join(folder, "virari-asm.exe"),
                              os.path.join(folder, "virari.exe"), os.path.join(folder, "examples"),
                              folder, "unzipped")


def main():
    build = host_run.arguments().build_dir
    scratch = tempfile.mkdtemp(prefix="virari-relocation-")
    try:
        if host_run.WINDOWS:
            windows_zip(build, scratch)
        else:  # natively or under an emulator, which shows a program its own path as well
            moved_install(build, scratch)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    return host_run.finish()


if __name__ == "__main__":
    sys.exit(main())
