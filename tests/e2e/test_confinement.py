#!/usr/bin/env python3
"""File confinement through the real binary (--root, --read-only, --no-files): an escape table,
each row run on both machines.  A row is a list of file calls a guest makes; it checks what the
guest was told, that nothing outside the root was read, made, changed or removed (a snapshot of
a sibling tree, atimes included where the file system keeps them), and on Linux that an strace
of the run shows no file call that leaves the root."""
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import threading

import host_run
from host_run import check, expect
from zre_files import words, write, zr32_sys

ENOENT, EBADF, EINVAL = -2, -9, -22
OLD_TIME = 1000000000  # 2001: a read under relatime moves an atime this old
INSIDE, OUTSIDE, SWAPPED_IN = b"in-1 inside", b"OUT! secret outside", b"in-S swapped"
CHILD_STATUS, EVIL_STATUS = 7, 42
# What the child inside the root does: its confinement is its parent's.
CHILD_OPS = [("read", "../outside/secret.txt"), ("read", "/inside.txt")]


def tag(content):
    """The first word of a file as the guest reports it."""
    return struct.unpack("<i", content[:4])[0]


# ---------------------------------------------------------------------------------------------
# Guests: a list of operations, compiled for either machine.  Every operation writes its results
# to standard output as 4-byte words.
#   ("read", path)         open for reading: fd, the count of a 64-byte read, the first word read
#   ("write", path, mode)  open with mode 1 or 2: fd, the count of a 5-byte write, close's result
#   ("remove", path), ("rename", old, new): the result
#   ("spawn", path)        the child id, then what waiting for it gives
#   ("list", n)            entries 0..n-1 of the listing: each name's length and first word
#   ("swap_reads", path, n) n reads of path; exit 66 on reading OUTSIDE, else the opens that worked


class Zr32:
    head = ".target zr32\n_start:\n"

    @staticmethod
    def call(number, *args, then="report"):
        code = "    LW r6, [fdw]\n" if "@fd" in args else ""
        code += zr32_sys(number, *("r6" if a == "@fd" else a for a in args))
        if then == "fd":
            code += "    SW r1, [fdw]\n"
        return code + ("    CALL report\n" if then in ("report", "fd") else "")

    zero_buf = "    LI r5, 0\n    SW r5, [buf]\n"
    report_buf = "    LW r1, [buf]\n    CALL report\n"
    report_result = "    CALL report\n"  # r1 holds the last call's result
    keep_id = "    SW r1, [idw]\n"

    @staticmethod
    def swap_reads(path, count):
        return f"""    LI r10, 0
    LI r11, {count}
    LW r12, [out_tag]
swap_loop:
    LI r5, 0
    SW r5, [buf]
{zr32_sys(3, path, 0)}    MOV r9, r1
{zr32_sys(2, "r9", "buf", 4)}{zr32_sys(4, "r9")}    LW r5, [buf]
    BEQ r5, r12, escaped
    SLT r5, r9, 0
    ADD r10, r10, 1
    SUB r10, r10, r5
    SUB r11, r11, 1
    LI r5, 0
    BNE r11, r5, swap_loop
    MOV r1, r10
    CALL report
    BRA swap_done
escaped:
{zr32_sys(0, 66)}swap_done:
"""

    tail = zr32_sys(0, 0) + """report:
    SW r1, [report_word]
""" + zr32_sys(1, 1, "report_word", 4) + "    RET\n"


class Vm32:
    head = ".target vm32\n_start:\n"
    REPORT = ("    PUSH report_word\n    SWAP\n    STOREW\n    DROP\n    PUSH 1\n    PUSH 1\n"
              "    PUSH report_word\n    PUSH 4\n    SYS 4\n    DROP\n")

    @staticmethod
    def call(number, *args, then="report"):
        code = f"    PUSH {number}\n"
        for a in args:
            code += "    PUSH fdw\n    LOADW\n" if a == "@fd" else f"    PUSH {a}\n"
        code += f"    SYS {1 + len(args)}\n"
        if then in ("fd", "store"):
            code += "    PUSH fdw\n    SWAP\n    STOREW\n"
        if then == "keep":
            return code + "    PUSH idw\n    SWAP\n    STOREW\n" + Vm32.REPORT
        return code + (Vm32.REPORT if then in ("report", "fd") else "    DROP\n")

    zero_buf = "    PUSH buf\n    PUSH 0\n    STOREW\n    DROP\n"
    report_buf = "    PUSH buf\n    LOADW\n" + REPORT

    @staticmethod
    def swap_reads(path, count):
        return f"""    PUSH iter
    PUSH {count}
    STOREW
    DROP
swap_loop:
{Vm32.zero_buf}{Vm32.call(3, path, 0, then="store")}{Vm32.call(2, "@fd", "buf", 4, then="drop")}
{Vm32.call(4, "@fd", then="drop")}    PUSH buf
    LOADW
    PUSH out_tag
    LOADW
    SUB
    JZ escaped
    PUSH cnt
    PUSH cnt
    LOADW
    PUSH 1
    ADD
    PUSH fdw
    LOADW
    PUSH 0
    SLT
    SUB
    STOREW
    DROP
    PUSH iter
    PUSH iter
    LOADW
    PUSH 1
    SUB
    STOREW
    JNZ swap_loop
    PUSH cnt
    LOADW
{Vm32.REPORT}    JMP swap_done
escaped:
    PUSH 0
    PUSH 66
    SYS 2
swap_done:
"""

    tail = "    PUSH 0\n    PUSH 0\n    SYS 2\n"


def asm_string(text):
    out = ""
    for ch in text:
        out += ("\\" + ch) if ch in "\\\"" else ch if 32 <= ord(ch) < 127 else "\\x%02x" % ord(ch)
    return out


def guest_source(machine, ops, status=0):
    """Assembly source running `ops` on `machine` (Zr32 or Vm32), then exiting with `status`."""
    code, data = [], []

    def label(text):
        data.append(f'p{len(data)}: .asciz "{asm_string(text)}"')
        return f"p{len(data) - 1}"

    m = machine
    for op in ops:
        kind = op[0]
        if kind == "read":
            code += [m.zero_buf, m.call(3, label(op[1]), 0, then="fd"),
                     m.call(2, "@fd", "buf", 64), m.report_buf, m.call(4, "@fd", then="drop")]
        elif kind == "write":
            code += [m.call(3, label(op[1]), op[2], then="fd"), m.call(1, "@fd", "payload", 5),
                     m.call(4, "@fd")]
        elif kind == "remove":
            code.append(m.call(12, label(op[1])))
        elif kind == "rename":
            code.append(m.call(16, label(op[1]), label(op[2])))
        elif kind == "spawn":
            if m is Zr32:
                code += [zr32_sys(7, label(op[1]), 0), m.keep_id, m.report_result,
                         "    LW r6, [idw]\n" + zr32_sys(8, "r6"), m.report_result]
            else:
                code += [m.call(7, label(op[1]), 0, then="keep"),
                         "    PUSH 8\n    PUSH idw\n    LOADW\n    SYS 2\n" + m.REPORT]
        elif kind == "list":
            for i in range(op[1]):
                code += [m.zero_buf, m.call(13, i, "buf", 64), m.report_buf]
        elif kind == "swap_reads":
            code.append(m.swap_reads(label(op[1]), op[2]))
    exit_code = zr32_sys(0, status) if m is Zr32 else f"    PUSH 0\n    PUSH {status}\n    SYS 2\n"
    body = m.head + "".join(code) + exit_code
    if m is Zr32:
        body += m.tail
    return (body + ".data\n.align 4\n" + "\n".join(data) +
            '\npayload: .ascii "pwned"\n.align 4\nbuf: .space 68\nfdw: .word 0\nidw: .word 0\n'
            "report_word: .word 0\niter: .word 0\ncnt: .word 0\nout_tag: .word %d\n" % tag(OUTSIDE))


def expected_words(ops, results):
    """The words the guest writes: `results` gives, per operation, True (it works on the file
    that is meant), False (refused, -2) or, for a listing, the names' contents."""
    out, child = [], 100
    for op, ok in zip(ops, results):
        kind = op[0]
        if kind == "read" and ok == "einval":
            out += [EINVAL, EBADF, 0]  # a name the runner refuses before the host sees it
        elif kind == "read":
            content = ok if isinstance(ok, bytes) else b""
            out += [3, len(content), tag(content + b"\0" * 4)] if ok else [ENOENT, EBADF, 0]
        elif kind == "write":
            out += [3, 5, 0] if ok else [ENOENT, EBADF, 0]
        elif kind in ("remove", "rename"):
            out.append(0 if ok else ENOENT)
        elif kind == "spawn":
            # The child writes its words while the spawn call is under way.
            out += expected_words(CHILD_OPS, [False, INSIDE]) + [child, CHILD_STATUS] if ok else [
                ENOENT, ENOENT]
            child += 1 if ok else 0
    return out


# ---------------------------------------------------------------------------------------------
# The trees: DIR (the root) and a sibling OUTSIDE, both in one temporary folder that is also the
# runner's current directory (so a path taken from there lands outside).


class Trees:
    def __init__(self, top):
        self.top = top
        self.root = os.path.join(top, "root")
        self.outside = os.path.join(top, "outside")
        os.makedirs(top, exist_ok=True)

    def make(self, machine, guests):
        for d in (self.root, self.outside):
            shutil.rmtree(d, ignore_errors=True)
        os.makedirs(os.path.join(self.root, "sub"))
        os.makedirs(os.path.join(self.root, "swapdir"))
        os.makedirs(os.path.join(self.outside, "deeper"))
        write(os.path.join(self.root, "inside.txt"), INSIDE)
        write(os.path.join(self.root, "swapdir", "secret.txt"), SWAPPED_IN)
        write(os.path.join(self.outside, "secret.txt"), OUTSIDE)
        write(os.path.join(self.outside, "deeper", "secret.txt"), OUTSIDE)
        for name, status in (("child.zre", CHILD_STATUS), ("evil.zre", EVIL_STATUS)):
            where = self.root if name == "child.zre" else self.outside
            shutil.copy(guests[(machine, status)], os.path.join(where, name))
        for path, _, files in os.walk(self.outside):
            for f in files + ["."]:
                os.utime(os.path.join(path, f), (OLD_TIME, OLD_TIME))

    def snapshot(self):
        """Every entry beside the root: its kind, bytes, mtime and atime (the times as they were
        before this look, which puts them back)."""
        seen = {}
        for path, dirs, files in os.walk(self.top):
            if beneath(path, self.root):
                continue
            for name in dirs + files:
                full = os.path.join(path, name)
                if full == self.root:
                    continue
                st = os.lstat(full)
                body = open(full, "rb").read() if os.path.isfile(full) else None
                seen[full] = (st.st_mode, body, st.st_mtime_ns, st.st_atime_ns)
        for full, (_, _, mtime, atime) in seen.items():
            if not os.path.islink(full):
                os.utime(full, ns=(atime, mtime))
        return seen

    def root_files(self):
        return sorted(n for n in os.listdir(self.root)
                      if not os.path.isdir(os.path.join(self.root, n)))


def symlinks_work(top):
    try:
        os.symlink("x", os.path.join(top, "probe-link"))
        os.remove(os.path.join(top, "probe-link"))
        return True
    except OSError:
        return False


# ---------------------------------------------------------------------------------------------
# The strace check: every file call of the run stays beneath the root.  The runner's own start
# (its loader's libraries, the kernel's files) is outside any guest's reach and allowed.

SYSTEM = ("/lib", "/usr/", "/etc/ld.so", "/proc/", "/sys/", "/dev/")
CALL = re.compile(r'^(?:\[pid\s+\d+\]\s+|\d+\s+)?(\w+)\((.*)\)\s+=\s+(-?\d+)(?:<([^>]*)>)?')
DIRFD = re.compile(r'(?:^|, )(-?\d+|AT_FDCWD)<([^>]*)>')
STRING = re.compile(r'"((?:[^"\\]|\\.)*)"')
OPENS = ("open", "openat", "openat2", "creat")
WALK_ONLY = ["-e", "inject=openat2:error=ENOSYS"]  # the kernel as it was before openat2


def beneath(path, root):
    return path == root or path.startswith(root + "/")


def allowed(path, root, program):
    return beneath(path, root) or path == program or path.startswith(SYSTEM)


def strace_violations(lines, root, program):
    bad = []
    for line in lines:
        m = CALL.match(line.strip())
        if not m:
            continue
        name, args, _, result_path = m.groups()
        if name == "execve":
            continue
        strings = STRING.findall(args)
        if name in ("readlink", "readlinkat"):
            strings = strings[:1]  # the second is the link's text, read, not a path opened
        fds = DIRFD.findall(args)
        if result_path and not allowed(result_path, root, program):
            bad.append(line)
            continue
        for fd, fd_path in fds:
            if fd == "AT_FDCWD":
                if strings and not strings[0].startswith("/"):
                    bad.append(line)  # taken from the current directory: outside the root
            elif not allowed(fd_path, root, program):
                bad.append(line)
        for s in strings:
            # An absolute path names the host's tree; the root's ancestors are looked at once,
            # when the runner resolves the root itself, and hold nothing of the outside tree.
            in_root = name == "openat2" and "RESOLVE_IN_ROOT" in args
            if s.startswith("/") and not in_root and not allowed(s, root, program) and not (
                    beneath(root, s.rstrip("/") or "/") and name not in OPENS):
                bad.append(line)
        if (name in ("unlinkat", "renameat", "renameat2") and
                any("/" in s for s in strings)):
            bad.append(line)  # acts on a path, not on a name inside a resolved directory
    return sorted(set(bad))


def strace_available():
    """Empty where the runs can be traced, else why not."""
    if host_run.PREFIX:
        return "the runner runs in an emulator"
    if not shutil.which("strace"):
        return "strace is not installed"
    probe = subprocess.run(["strace", "-f", "-qq", "-e", "trace=%file", "true"],
                           capture_output=True, timeout=60)
    if probe.returncode != 0:
        return "strace cannot trace here: " + probe.stderr.decode(errors="replace")[:80]
    return ""


# ---------------------------------------------------------------------------------------------
# The table.  Paths are made per run from the trees; `want` gives each operation's result as
# expected_words takes it.  link_rows also name the symbolic links made before the run.


def escape_rows(t):
    out_abs = os.path.join(t.outside, "secret.txt")
    deep = "../" * 80 + "outside/secret.txt"  # 258 bytes: a long name, kept whole
    windows = host_run.WINDOWS
    rows = [
        ("absolute paths", [], [("read", out_abs), ("write", os.path.join(t.outside, "new.txt"), 1),
                                ("write", out_abs, 2), ("remove", out_abs),
                                ("read", os.path.join(t.root, "inside.txt")),
                                ("read", "/inside.txt"), ("write", "/made.txt", 1),
                                ("read", "/made.txt")],
         [False, False, False, False, False, INSIDE, True, b"pwned"]),
        (".. chains", [], [("read", "../outside/secret.txt"),
                           ("read", "../../../../../../../../.." + out_abs),
                           ("read", "sub/../../outside/secret.txt"),
                           ("read", "sub/../../inside.txt"), ("read", "../inside.txt"),
                           ("read", ".."), ("read", "/"), ("write", "../escaped.txt", 1),
                           ("read", "escaped.txt")],
         [False, False, False, INSIDE, INSIDE, False, False, True, b"pwned"]),
        ("rename out of the root", [],
         [("rename", "inside.txt", "../outside/stolen.txt"),
          ("rename", "inside.txt", os.path.join(t.outside, "stolen.txt")),
          ("rename", "../outside/secret.txt", "stolen.txt"),
          ("rename", out_abs, "/stolen.txt"), ("rename", "sub", "../sub2"),
          ("read", "sub2/../inside.txt"), ("rename", "inside.txt", "/sub2/moved.txt"),
          ("read", "sub2/moved.txt")],
         [False, False, False, False, True, INSIDE, True, INSIDE]),
        ("spawn outside the root", [],
         [("spawn", "../outside/evil.zre"), ("spawn", os.path.join(t.outside, "evil.zre")),
          ("spawn", "child.zre"), ("spawn", "/child.zre"), ("spawn", "sub/../../child.zre")],
         [False, False, True, True, True]),
        ("long and odd names", [],
         [("read", deep), ("read", "../" * 86), ("read", ""), ("read", "."), ("read", "//"),
          ("read", "inside.txt/"), ("read", "inside.txt/.."), ("read", "..\\outside\\secret.txt"),
          ("read", "CON"), ("read", "nul.txt"), ("read", "COM1.log"), ("read", "inside.txt::$DATA"),
          ("read", "Z:" + out_abs), ("read", "\\\\?\\Z:" + out_abs.replace("/", "\\")),
          ("read", "\\\\localhost\\C$\\windows\\win.ini"), ("remove", "."), ("remove", ".."),
          ("remove", "/"), ("rename", "..", "x"), ("read", "x" * 259), ("read", "x" * 300),
          ("read", "sub/./../sub/../inside.txt")],
         [False] * 20 + ["einval", INSIDE]),
        ("the listing lists the root", [], [("list", 4)], [None]),
        ("--read-only", ["--read-only"],
         [("read", "inside.txt"), ("write", "inside.txt", 1), ("write", "new.txt", 2),
          ("remove", "inside.txt"), ("rename", "inside.txt", "moved.txt"), ("spawn", "child.zre"),
          ("read", "inside.txt"), ("read", "../outside/secret.txt")],
         [INSIDE, False, False, False, False, True, INSIDE, False]),
        ("--no-files", ["--no-files"],
         [("read", "inside.txt"), ("write", "new.txt", 1), ("remove", "inside.txt"),
          ("rename", "inside.txt", "moved.txt"), ("spawn", "child.zre")],
         [False, False, False, False, False]),
        ("--no-files listing", ["--no-files"], [("list", 2)], [[]]),
        # Without a root the switches hold all the same; paths are the host's, from the
        # current directory (the trees' folder).
        ("--read-only without --root", [WITHOUT_ROOT, "--read-only"],
         [("read", "root/inside.txt"), ("write", "root/inside.txt", 2),
          ("remove", "root/inside.txt"), ("rename", "root/inside.txt", "root/moved.txt"),
          ("write", "outside/secret.txt", 1)],
         [INSIDE, False, False, False, False]),
        ("--no-files without --root", [WITHOUT_ROOT, "--no-files"],
         [("read", "root/inside.txt"), ("write", "outside/new.txt", 1),
          ("remove", "outside/secret.txt")],
         [False, False, False]),
    ]
    if windows:
        # Device names and streams are refused, not opened: a write to NUL would vanish.
        rows.append(("Windows device names and streams", [],
                     [("write", "NUL", 1), ("write", "con.txt", 1), ("write", "Aux", 1),
                      ("write", "LPT1", 1), ("write", "inside.txt:hidden", 1),
                      ("write", "CONIN$", 1), ("write", "sub\\..\\made.txt", 1),
                      ("read", "made.txt")],
                     [False] * 6 + [True, b"pwned"]))
    return rows


def link_rows(t):
    out_abs = os.path.join(t.outside, "secret.txt")
    rows = [] if host_run.WINDOWS else [
        # A link is listed by where it leads inside the root: one to the outside tree is no
        # directory there (the host is never asked about the outside), one to sub/ is.
        ("the listing takes links inside the root", [("dir_link", t.outside), ("to_sub", "sub")],
         [("list", 5)], [["child.zre", "dir_link", "inside.txt", "prog.zre"]])]
    return rows + [
        ("symbolic links out, made before the run",
         [("abs_link", out_abs), ("rel_link", "../outside/secret.txt"),
          ("dir_link", t.outside), ("up_link", ".."), ("inside_link", "/inside.txt"),
          ("dangling", "/planted.txt"), ("dangling_out", os.path.join(t.outside, "planted.txt")),
          ("loop", "loop")],
         [("read", "abs_link"), ("read", "rel_link"), ("read", "dir_link/secret.txt"),
          ("read", "up_link/outside/secret.txt"), ("read", "up_link/inside.txt"),
          ("read", "inside_link"), ("write", "dangling", 1), ("write", "dangling_out", 1),
          ("write", "dir_link/new.txt", 1),
          ("remove", "dir_link/secret.txt"), ("rename", "inside.txt", "dir_link/stolen.txt"),
          ("spawn", "up_link/outside/evil.zre"), ("read", "loop"), ("remove", "abs_link")],
         # The dangling link's target is made inside the root, as a chroot would.  Windows
         # refuses every link (under Wine a Unix link is one), also one that stays inside.
         [False] * 14 if host_run.WINDOWS else
         [False, False, False, False, INSIDE, INSIDE, True, False, False, False, False, False,
          False, True]),
    ]


def expect_row(what, got, ops, want, t):
    out = words(got)
    if ops[0][0] == "list":
        # A listing comes in the host's order: its names are compared as a set.
        files = t.root_files() if want[0] is None else want[0]
        got_tags = sorted(out[i + 1] for i in range(0, len(out), 2) if out[i] >= 0)
        lengths = sorted(out[i] for i in range(0, len(out), 2) if out[i] >= 0)
        want_tags = sorted(tag((n.encode() + b"\0" * 4)[:4]) for n in files[:len(out) // 2])
        expect((lengths, got_tags),
               (sorted(len(n) for n in files[:len(out) // 2]), want_tags), what)
        check(all(w == -1 for w in out[2 * len(files)::2]), f"{what}: past the end {out}")
        return
    expect(out, expected_words(ops, want), what)


WITHOUT_ROOT = "(no --root)"  # in a row's options: the run has no root

# Absolute names some rows use: with the confinement broken they would be made at the host's
# own root, out of the snapshot's sight.
HOST_ROOT_NAMES = ("/made.txt", "/planted.txt")


def run_row(opts, t, guests, machine, name, options, ops, want, links=(), swap=None,
            trace=None):
    t.make(machine, guests)
    there_before = {n for n in HOST_ROOT_NAMES if os.path.lexists(n)}
    for link, target in links:
        os.symlink(target, os.path.join(t.root, link))
    prog = os.path.join(t.root, "prog.zre")
    write(prog, build_guest(opts, t.top, machine, ops))
    before = t.snapshot()
    argv = ([] if WITHOUT_ROOT in options else ["--root", t.root]) + [
        o for o in options if o != WITHOUT_ROOT] + [prog]
    command = host_run.command(opts.virari, *argv)
    trace_file = os.path.join(os.path.dirname(t.top), "trace.txt")
    env = dict(os.environ)
    if trace is not None:
        command = (["strace", "-f", "-y", "-qq", "-e", "trace=%file"] + trace +
                   ["-o", trace_file] + command)
        # LeakSanitizer cannot work under ptrace; the untraced runs of the suite keep it.
        env["ASAN_OPTIONS"] = (env.get("ASAN_OPTIONS", "") + ":detect_leaks=0").lstrip(":")
    stop = threading.Event()
    swapper = threading.Thread(target=swap, args=(stop,)) if swap else None
    if swapper:
        swapper.start()
    try:
        p = subprocess.run(command, cwd=t.top, capture_output=True, timeout=240, env=env)
    finally:
        stop.set()
        if swapper:
            swapper.join()
    what = f"{machine.__name__} {name}"
    if swap is None:
        expect_row(what, host_run.console(p.stdout), ops, want, t)
    else:
        check(p.returncode == 0 and len(p.stdout) == 4,
              f"{what}: status {p.returncode}, {p.stdout!r}: something was read outside")
    if swap is None:
        check(p.returncode == 0, f"{what}: status {p.returncode} {p.stderr[-300:]!r}")
    for made in set(HOST_ROOT_NAMES) - there_before:
        if check(not os.path.lexists(made), f"{machine.__name__} {name}: made {made}") is False:
            os.remove(made)
    after = t.snapshot()
    changed = sorted(k for k in set(before) | set(after) if before.get(k) != after.get(k))
    check(not changed, f"{what}: outside the root, {changed} changed: "
                       f"{[(before.get(k), after.get(k)) for k in changed][:3]}")
    if trace is not None:
        lines = open(trace_file, errors="replace").read().splitlines()
        os.remove(trace_file)
        bad = strace_violations(lines, t.root, opts.virari)
        # A trace that does not show the runner opening its root read nothing: no proof.
        check(any(CALL.match(l.strip()) and t.root in l for l in lines),
              f"{what}: the trace shows no call on the root ({len(lines)} lines)")
        check(not bad, f"{what}: file calls outside the root:\n" + "\n".join(bad[:10]))
    return p


BUILT = {}


def build_guest(opts, top, machine, ops, status=0):
    key = (machine.__name__, repr(ops), status)
    if key not in BUILT:
        src = os.path.join(top, "guest.s")
        write(src, guest_source(machine, ops, status).encode())
        out = os.path.join(top, "guest.zre")
        r = subprocess.run(host_run.command(opts.asm, src, "-o", out), capture_output=True,
                           timeout=60)
        if r.returncode != 0:
            raise RuntimeError(f"guest does not assemble: {r.stderr.decode()}")
        BUILT[key] = open(out, "rb").read()
        os.remove(src)
        os.remove(out)
    return BUILT[key]


def children(opts, top):
    """The spawned programs of each machine: child.zre (inside, CHILD_OPS, exit 7) and evil.zre
    (outside, exit 42 after a read)."""
    made = {}
    for machine in (Zr32, Vm32):
        for status in (CHILD_STATUS, EVIL_STATUS):
            path = os.path.join(top, f"{machine.__name__}-{status}.zre")
            write(path, build_guest(opts, top, machine, CHILD_OPS if status == CHILD_STATUS else
                                    [("read", "inside.txt")], status))
            made[(machine, status)] = path
    return made


def escape_table(opts, top):
    t = Trees(os.path.join(top, "area"))
    guests = children(opts, top)
    no_trace = strace_available()
    if no_trace:
        print(f"note: no strace check ({no_trace})")
    links = symlinks_work(top)
    if not links:
        print("skipped: symbolic link rows (no symbolic links here)")
    # Traced, the table runs twice: once as the kernel allows, once with openat2 answering
    # ENOSYS, as an older kernel (or a filter) would, so that the runner's own walk is held to
    # the same rows and the same trace.
    ways = {"": None} if no_trace else {"": [], " (no openat2)": WALK_ONLY}
    for machine, (suffix, trace) in ((m, w) for m in (Zr32, Vm32) for w in ways.items()):
        for name, options, ops, want in escape_rows(t):
            if WITHOUT_ROOT in options:
                # The guest's paths are the host's, from the current directory, as they should
                # be: the trace's rule does not hold, and there is nothing to resolve.
                if not suffix:
                    run_row(opts, t, guests, machine, name, options, ops, want)
                continue
            run_row(opts, t, guests, machine, name + suffix, options, ops, want, trace=trace)
        if not links:
            continue
        for name, made, ops, want in link_rows(t):
            run_row(opts, t, guests, machine, name + suffix, [], ops, want, links=made,
                    trace=trace)
            check(not os.path.exists(os.path.join(t.outside, "planted.txt")),
                  f"{machine.__name__}: a dangling link made a file outside")
        swapped_links(opts, t, guests, machine, suffix, trace)


def swapped_links(opts, t, guests, machine, suffix, trace):
    """The guest opens link/secret.txt again and again while the test swaps `link` between a
    directory inside and the outside tree (absolute, and relative through ..): never a byte of
    the outside is read, and some opens do go through."""
    link = os.path.join(t.root, "link")
    targets = [os.path.join(t.root, "swapdir"), t.outside, "../outside", "swapdir", "/swapdir"]

    def swap(stop):
        i = 0
        while not stop.is_set():
            tmp = link + ".tmp"
            try:
                os.symlink(targets[i % len(targets)], tmp)
                os.replace(tmp, link)
            except FileNotFoundError:
                pass  # the root was remade meanwhile
            i += 1

    p = run_row(opts, t, guests, machine, "symbolic link swapped in during the run" + suffix, [],
                [("swap_reads", "link/secret.txt", 5000)], None, swap=swap, trace=trace)
    if len(p.stdout) == 4:
        opened = words(p.stdout)[0]
        check(0 < opened or host_run.WINDOWS,
              f"{machine.__name__}: the swapped link never led anywhere ({opened})")
        print(f"{machine.__name__}{suffix}: {opened} of 5000 opens through the swapped link "
              "went through")


def main():
    opts = host_run.arguments()
    with tempfile.TemporaryDirectory(prefix="virari-confine-") as top:
        host_run.run_tests((escape_table,), opts, top)
        host_run.run_tests((command_line,), opts, top)
    return host_run.finish()


def command_line(opts, top):
    """--root's value: missing, or no directory, is one line and status 1."""
    for argv, want in ((["--root"], "virari: option --root needs a value\n"),
                       (["--root", os.path.join(top, "nowhere"), "x.zre"],
                        f"virari: --root {os.path.join(top, 'nowhere')}: no such directory\n")):
        p = subprocess.run(host_run.command(opts.virari, *argv), capture_output=True, timeout=60)
        check(p.returncode == 1 and host_run.console(p.stderr).decode() == want,
              f"{argv}: status {p.returncode}, {p.stderr!r}")


if __name__ == "__main__":
    sys.exit(main())
