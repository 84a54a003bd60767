"""How the end-to-end tests start the programs under test, read their console text and count
their failures.

The programs run directly, or through a prefix command: an emulator for a build of another CPU
(qemu-aarch64 -L /usr/aarch64-linux-gnu) or Wine for a Windows build (env WINEPREFIX=... wine).
A Windows console program ends the lines of its console text with CR LF; with --windows the
tests hold it to exactly that and then compare the text as they would a Linux program's.
"""
import argparse
import os
import re
import shlex
import traceback

PREFIX = []
WINDOWS = False


def add_options(parser):
    parser.add_argument("--prefix", default="",
                        help="command that runs the programs under test (an emulator, wine)")
    parser.add_argument("--windows", action="store_true",
                        help="the programs are Windows programs: console lines end with CR LF")


def configure(opts):
    global PREFIX, WINDOWS
    PREFIX = shlex.split(opts.prefix)
    WINDOWS = opts.windows


def arguments(own_options=None, required=True, pass_on=False):
    """The options CTest gives every script: the runner (--virari), the build folder (--build-dir)
    and how programs run on this host, which it sets up.  The paths come back absolute, with the
    build's tools beside them (asm, dis, dbg).  `own_options` adds a script's own options to the
    parser; with `pass_on` the options nobody named are kept in `rest` for another parser."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--virari", required=required)
    parser.add_argument("--build-dir", required=required)
    add_options(parser)
    if own_options:
        own_options(parser)
    if pass_on:
        opts, rest = parser.parse_known_args()
        opts.rest = rest
    else:
        opts = parser.parse_args()
    configure(opts)
    if opts.virari:
        opts.virari = os.path.abspath(opts.virari)
    if opts.build_dir:
        opts.build_dir = os.path.abspath(opts.build_dir)
        opts.asm, opts.dis, opts.dbg = (tool(opts.build_dir, "virari-" + name)
                                        for name in ("asm", "dis", "dbg"))
    return opts


def tool(build_dir, name):
    """A program of the build: NAME, or NAME.exe in a Windows build."""
    path = os.path.abspath(os.path.join(build_dir, name))
    return path + ".exe" if os.path.exists(path + ".exe") else path


def command(program, *args):
    """The command line that runs `program` with `args` on this host."""
    return PREFIX + [program] + [str(a) for a in args]


BARE_LF = re.compile(rb"(?<!\r)\n")


def console(raw):
    """Console text (bytes) as a Linux program writes it.  With --windows every line end must be
    CR LF: a bare LF shows up in the text as "[LF without CR]" and so fails the comparison."""
    if not WINDOWS:
        return raw
    return BARE_LF.sub(b"[LF without CR]\n", raw).replace(b"\r\n", b"\n")


# The failures of this script's tests.  Each is printed when it happens, so that a run the test
# harness stops on its time limit still shows what had gone wrong before.
FAILURES = []


def check(cond, message):
    """Keeps `message` as a failure unless `cond` holds; the tests go on either way."""
    if not cond:
        FAILURES.append(message)
        print("FAIL:", message, flush=True)
    return cond


def expect(got, want, what):
    """A failure showing both values unless `got` equals `want`."""
    return check(got == want, f"{what}:\n--- want\n{want}\n--- got\n{got}")


def run_tests(tests, *args):
    """Runs each test with `args`: an exception in one is its failure (with where it was raised)
    and does not keep the others from running."""
    for test in tests:
        try:
            test(*args)
        except Exception:
            check(False, f"{test.__name__} raised:\n{traceback.format_exc()}")


def finish():
    """The script's exit status, after a last line with the count of failures."""
    print(f"{len(FAILURES)} failure(s)")
    return 1 if FAILURES else 0
