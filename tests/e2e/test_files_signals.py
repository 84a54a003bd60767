#!/usr/bin/env python3
"""Guest data at the runner's edges, through the real binary: closed standard streams at start
(and no null device to put in their place), the signals that end a program, writes the host
fails, a console reader that goes away, and the help and version texts into a pipe nobody
reads."""
import os
import resource
import select
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

import host_run
from host_run import check
from zre_files import Guests, texts_into_closed_pipe, words, write, zr32_sys as call

# Every program may CALL report: it writes r1 to standard output as a 4-byte word.
LIBRARY = """
report:
    SW r1, [report_word]
""" + call(1, 1, "report_word", 4) + """    RET
.data
report_word: .word 0
"""


# ---------------------------------------------------------------------------------------------
# 1. Closed standard streams: no guest file takes their numbers.


def closed_streams(g):
    # The first file opened would take the lowest closed number: the input file where standard
    # input is closed (a console read would return its bytes), else the output file (console
    # text, or the fault report, would land in it).
    def program(input_first):
        opens = [call(3, "in_name", 0), call(3, "out_name", 1) + "    MOV r9, r1\n"]
        return g.build("streams", "".join(opens if input_first else opens[::-1])
                   + call(1, "r9", "file_text", 5) + call(1, 1, "console", 8)
                   + call(1, 2, "error", 6) + call(2, 0, "buf", 16)
                   + "    MOV r4, r1\n" + call(1, "r9", "buf", "r4")  # what the console gave
                   + "    LW r1, [r0]\n",  # a fault: its report must not land in a file either
                   'in_name: .asciz "in.txt"\nout_name: .asciz "out.txt"\n'
                   'file_text: .ascii "file\\n"\nconsole: .ascii "console\\n"\n'
                   'error: .ascii "error\\n"\nbuf: .space 16\n')

    if host_run.PREFIX:
        print("skipped: closed standard streams (an emulator opens files of its own first)")
        return
    for closed in ([0], [1], [2], [0, 1, 2]):
        prog = program(input_first=closed == [0])
        with open(g.path("in.txt"), "wb") as f:
            f.write(b"secret\n")
        p = subprocess.run(host_run.command(g.virari, prog), cwd=g.dir, capture_output=True,
                           timeout=60, preexec_fn=lambda: [os.close(fd) for fd in closed])
        what = "closed %s:" % closed
        check(p.returncode == 139, "%s status %d" % (what, p.returncode))
        check(g.body("out.txt") == b"file\n", "%s out.txt %r" % (what, g.body("out.txt")))
        check(g.body("in.txt") == b"secret\n", "%s in.txt %r" % (what, g.body("in.txt")))
        check(p.stdout == (b"" if 1 in closed else b"console\n"), "%s stdout %r" % (what, p.stdout))
        check((2 in closed) == (p.stderr == b"") and (2 in closed or p.stderr.startswith(b"error\n")),
              "%s stderr %r" % (what, p.stderr))


def no_null_device(g):
    # A closed stream and no null device to put in its place (a read-only file mounted over
    # /dev/null, in a mount namespace of the test's own): the runner and the debugger say what
    # failed and end with status 1 before the program runs.
    if host_run.PREFIX:
        print("skipped: no null device (an emulator opens files of its own first)")
        return
    stand_in = write(g.path("stand-in"), b"")
    without_null = ('mount --bind "$1" /dev/null && mount -o remount,bind,ro /dev/null && shift '
                    '&& exec "$@"')
    if subprocess.run(["unshare", "--mount", "sh", "-c", without_null, "sh", stand_in, "true"],
                      capture_output=True, timeout=60).returncode != 0:
        print("note: no mount namespace here (not allowed): the missing null device is skipped")
        return
    prog = g.build("ran", call(1, 1, "text", 4) + call(0, 0), 'text: .ascii "ran\\n"\n')
    debugger = host_run.tool(os.path.dirname(g.virari), "virari-dbg")
    for program, name, fd, stream in ((g.virari, "virari", 0, "standard input"),
                                      (g.virari, "virari", 1, "standard output"),
                                      (debugger, "virari-dbg", 0, "standard input")):
        p = subprocess.run(["unshare", "--mount", "sh", "-c", without_null + " %d>&-" % fd,
                            "sh", stand_in, program, prog], cwd=g.dir, capture_output=True,
                           timeout=60)
        what = "%s, %s closed, no null device:" % (name, stream)
        want = "%s: cannot open /dev/null in place of the closed %s: Read-only file system\n" % (
            name, stream)
        check(p.returncode == 1, "%s status %d" % (what, p.returncode))
        check(p.stderr == want.encode() and p.stdout == b"",
              "%s %r %r" % (what, p.stdout, p.stderr))


# ---------------------------------------------------------------------------------------------
# 2. Signals: what a guest (or its child) was told is written is in its files, and the runner
# ends as the signal ends a program, within a fraction of a second.

PAYLOAD = b"twenty-two bytes here\n"
assert len(PAYLOAD) == 22
READY = call(1, 1, "ready", 6)
WRITE_PAYLOAD = call(3, "data_name", 1) + "    MOV r9, r1\n" + call(1, "r9", "payload", 22) + """
    LI r4, 22
    BNE r1, r4, wrong
"""
SIGNAL_DATA = ('data_name: .asciz "data.txt"\npayload: .ascii "%s\\n"\nready: .ascii "ready\\n"\n'
               'buf: .space 65536\n' % PAYLOAD[:-1].decode())
WRONG = "wrong:\n" + call(0, 3)


def blocking_code(mode, port):
    if mode in ("turbo", "paced"):
        return READY + "spin:\n    ADD r10, r10, 1\n    BRA spin\n"
    if mode == "sleep":
        return READY + call(11, 100000)
    if mode == "console read":
        return READY + call(2, 0, "buf", 16)
    if mode == "accept":
        return (call(17, 1) + "    MOV r10, r1\n" + call(19, "r10", port) + call(20, "r10", 1)
                + READY + call(21, "r10"))
    connect = call(17, 1) + "    MOV r10, r1\n" + call(18, "r10", 0x7F000001, port)
    if mode == "connect":
        return call(17, 1) + "    MOV r10, r1\n" + READY + call(18, "r10", 0x7F000001, port)
    if mode == "recv":
        return connect + READY + call(23, "r10", "buf", 16)
    if mode == "send":  # the peer never reads: the send soon waits for room
        return connect + READY + "more:\n" + call(22, "r10", "buf", 65536) + "    BRA more\n"
    raise ValueError(mode)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def peer_for(mode):
    """A listener on 127.0.0.1 for the modes that connect: one that accepts and never sends nor
    reads, or, for connect, one whose queue is already full.  Returns (port, things to close)."""
    if mode not in ("connect", "recv", "send"):
        return free_port(), []
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(0)
    keep = [listener]
    if mode == "connect":
        filler = socket.create_connection(listener.getsockname())  # the queue is full now
        keep.append(filler)
    else:
        def accept_all():
            try:
                while True:
                    keep.append(listener.accept()[0])
            except OSError:
                pass  # the listener was closed
        threading.Thread(target=accept_all, daemon=True).start()
    return listener.getsockname()[1], keep


def wait_ready(p, what):
    ready, _, _ = select.select([p.stdout], [], [], 30)
    line = os.read(p.stdout.fileno(), 6) if ready else b""
    check(line == b"ready\n", "%s: no ready line (%r)" % (what, line))
    return line == b"ready\n"


def end_by_signal(g, prog, args, sig, what, files):
    for name in files:
        if os.path.exists(g.path(name)):
            os.remove(g.path(name))
    p = subprocess.Popen(host_run.command(g.virari, *args, prog), cwd=g.dir, stdin=subprocess.PIPE,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        if not wait_ready(p, what):
            return
        time.sleep(0.3)  # well inside the blocking call, or the paced loop's sleep
        sent = time.monotonic()
        p.send_signal(sig)
        p.wait(timeout=10)
        took = time.monotonic() - sent
        check(p.returncode == -sig, "%s: status %d, expected death by %d" % (what, p.returncode, sig))
        check(took < 0.5, "%s: %.2f s from the signal to the end" % (what, took))
        for name in files:
            check(g.body(name) == PAYLOAD, "%s: %s holds %r" % (what, name, g.body(name)))
    finally:
        if p.poll() is None:
            p.kill()
            p.wait()
        p.stdin.close()
        p.stdout.close()
        p.stderr.close()


def signals(g):
    modes = ["turbo", "paced", "sleep", "console read", "accept", "connect", "recv", "send"]
    sigs = [signal.SIGINT, signal.SIGTERM, signal.SIGHUP]
    for mode in modes:
        port, keep = peer_for(mode)  # one peer serves the three runs
        prog = g.build("sig", WRITE_PAYLOAD + blocking_code(mode, port) + WRONG, SIGNAL_DATA)
        for sig in sigs:
            end_by_signal(g, prog, ["--turbo"] if mode == "turbo" else [], sig,
                          "%s, %s" % (mode, sig.name), ["data.txt"])
        for s in list(keep):
            s.close()

    # Children run inside the runner: the parent's file and the child's, the child asleep.
    g.build("child", call(3, "child_name", 1) + "    MOV r9, r1\n" + call(1, "r9", "payload", 22)
            + READY + call(11, 100000), 'child_name: .asciz "child.txt"\n' + SIGNAL_DATA)
    parent = g.build("parent", WRITE_PAYLOAD + call(7, "child_prog", 0) + WRONG,
                     'child_prog: .asciz "child.zre"\n' + SIGNAL_DATA)
    for sig in sigs:
        end_by_signal(g, parent, [], sig, "child asleep, %s" % sig.name, ["data.txt", "child.txt"])

    # What a shell sees.
    prog = g.build("sig", WRITE_PAYLOAD + blocking_code("sleep", 0) + WRONG, SIGNAL_DATA)
    for sig, status in ((signal.SIGINT, 130), (signal.SIGTERM, 143), (signal.SIGHUP, 129)):
        p = subprocess.run(["bash", "-c", 'set -m; "$@" & sleep 0.3; kill -%d $!; wait $!; echo $?'
                            % sig, "bash", *host_run.command(g.virari, prog)], cwd=g.dir, capture_output=True, timeout=30)
        check(p.stdout.endswith(b"%d\n" % status), "shell after %s: %r" % (sig.name, p.stdout))


# ---------------------------------------------------------------------------------------------
# 3. Writes the host fails: the guest learns of it, at the write or, when the buffer deferred
# it, at the close.


def write_results(g, name, code, data, preexec=None):
    prog = g.build(name, code + call(0, 0), data)
    p = subprocess.run(host_run.command(g.virari, prog), cwd=g.dir, capture_output=True,
                       timeout=60, preexec_fn=preexec)
    check(p.returncode == 0, "%s: status %d %r" % (name, p.returncode, p.stderr))
    return words(p.stdout)


def open_write_close(path_label, writes):
    """Opens for writing, reports the descriptor, makes each write (length) and reports it,
    closes and reports the result."""
    code = call(3, path_label, 1) + "    MOV r9, r1\n    CALL report\n"
    for length in writes:
        code += call(1, "r9", "buf", length) + "    CALL report\n"
    return code + call(4, "r9") + "    CALL report\n"


def failed_writes(g):
    data = 'full: .asciz "/dev/full"\nbig: .asciz "big.txt"\nbig2: .asciz "big2.txt"\n' \
           'a: .asciz "mnt/a"\nb: .asciz "mnt/b"\nbuf: .space 70000, 65\n'
    r = write_results(g, "devfull", open_write_close("full", [5, 0]), data)
    check(r == [3, -28, 0, 0], "/dev/full: %r, expected [3, -28, 0, 0]" % r)

    # A file size limit of 1000 bytes: a write the buffer took fails when it is written out
    # (at the close); a big write the host takes in part returns the part, then the failure.
    limit = lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (1000, 1000))
    r = write_results(g, "fsize", open_write_close("big", [600, 600])
                      + open_write_close("big2", [70000, 10, 10]), data, limit)
    check(r == [3, 600, 600, -27, 3, 1000, 10, 10, -27], "file size limit: %r" % r)
    check(os.path.getsize(g.path("big.txt")) == 1000, "big.txt is not 1000 bytes")

    # A full disk: a 32 KiB tmpfs, where we may mount one.
    mnt = g.path("mnt")
    os.makedirs(mnt, exist_ok=True)
    if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=32k", "tmpfs", mnt],
                      capture_output=True).returncode != 0:
        print("note: no tmpfs mounted (not allowed here): full-disk rows skipped")
        return
    try:
        r = write_results(g, "disk", open_write_close("a", [4096] * 24)
                          + open_write_close("b", [10]), data)
        writes_a, close_a, close_b = r[1:25], r[25], r[-1]
        check(set(writes_a) <= {4096, -28} and -28 in writes_a, "full disk writes: %r" % r)
        check(close_a in (0, -28) and r[26:28] == [3, 10] and close_b == -28,
              "full disk closes: %r" % r)
        check(os.path.getsize(os.path.join(mnt, "a")) <= 32768, "mnt/a larger than the disk")
    finally:
        subprocess.run(["umount", mnt])


# ---------------------------------------------------------------------------------------------
# 4. A console reader that goes away; 5. help and version into a pipe nobody reads.


def reader_gone(g):
    kept = call(3, "kept_name", 1) + "    MOV r9, r1\n" + call(1, "r9", "kept", 5)
    data = 'kept_name: .asciz "kept.txt"\nkept: .ascii "kept\\n"\nline: .ascii "line\\n"\n'
    for fd in (1, 2):
        prog = g.build("gone%d" % fd, kept + "again:\n" + call(1, fd, "line", 5) + "    BRA again\n",
                       data)
        first, status = g.reader_goes(["--turbo", prog], fd, 5, wait=5)
        check(first == b"line\n", "reader gone, fd %d: first read %r" % (fd, first))
        check(status == -signal.SIGPIPE, "reader gone, fd %d: status %d" % (fd, status))
        check(g.body("kept.txt") == b"kept\n", "reader gone, fd %d: kept.txt %r"
              % (fd, g.body("kept.txt")))

    try:
        p = subprocess.run(["bash", "-c", '"$@" | head -1 >/dev/null; echo ${PIPESTATUS[0]}',
                            "bash", *host_run.command(g.virari, "gone1.zre")], cwd=g.dir, capture_output=True, timeout=30)
        check(p.stdout == b"141\n", "shell after a reader went: %r" % p.stdout)
    except subprocess.TimeoutExpired:
        check(False, "shell after a reader went: the runner never ended")

    # Any other console failure (here a full device) is not the guest's: the length asked.
    prog = g.build("devfull_console", call(1, 1, "line", 5) + "    SW r1, [word]\n"
                   + call(1, 2, "word", 4) + call(0, 0), data + "word: .word 0\n")
    with open("/dev/full", "wb") as full:
        p = subprocess.run(host_run.command(g.virari, prog), cwd=g.dir, stdout=full, stderr=subprocess.PIPE,
                           timeout=30)
    check(p.returncode == 0 and words(p.stderr) == [5],
          "console on /dev/full: status %d, %r" % (p.returncode, p.stderr))

    texts_into_closed_pipe(g.virari)


def fifo_waits(g):
    """Kept as native programs have it: opening a FIFO waits for its writer."""
    os.mkfifo(g.path("fifo"))
    prog = g.build("fifo", call(3, "fifo_name", 0) + "    MOV r9, r1\n" + call(2, "r9", "buf", 16)
                   + "    MOV r4, r1\n" + call(1, 1, "buf", "r4") + call(0, 0),
                   'fifo_name: .asciz "fifo"\nbuf: .space 16\n')
    p = subprocess.Popen(host_run.command(g.virari, prog), cwd=g.dir, stdout=subprocess.PIPE)
    time.sleep(0.3)
    check(p.poll() is None, "the FIFO open did not wait")
    with open(g.path("fifo"), "wb") as f:
        f.write(b"hi")
    out, _ = p.communicate(timeout=30)
    check(p.returncode == 0 and out == b"hi", "FIFO: status %d, %r" % (p.returncode, out))


def main():
    a = host_run.arguments()
    if host_run.WINDOWS:
        # POSIX signals, shells, /dev/full and FIFOs; test_windows_console.py has the console
        # control events, a reader gone and the help texts of a Windows build.
        print("skipped: a POSIX host's edges")
        return 0
    with tempfile.TemporaryDirectory(prefix="virari-edges-") as d:
        host_run.run_tests((closed_streams, no_null_device, signals, failed_writes, reader_gone,
                            fifo_waits),
                           Guests(a.virari, a.asm, d, LIBRARY))
    return host_run.finish()


if __name__ == "__main__":
    sys.exit(main())
