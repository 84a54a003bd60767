"""How the end-to-end tests start the programs under test and read their console text.

The programs run directly, or through a prefix command: an emulator for a build of another CPU
(qemu-aarch64 -L /usr/aarch64-linux-gnu) or Wine for a Windows build (env WINEPREFIX=... wine).
A Windows console program ends the lines of its console text with CR LF; with --windows the
tests hold it to exactly that and then compare the text as they would a Linux program's.
"""
import os
import re
import shlex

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

