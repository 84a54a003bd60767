#!/usr/bin/env python3
"""virari-dbg --record then --replay over every program the suite runs: each case of tests/cases
and each example, run as its case says (options, arguments, files, standard input, the programs
it spawns), then replayed in an empty folder with no input.  The replay must show the same
output, status and statistics, and leave the folder as it was: the children's programs come
from the log, not from their files.  The network examples get a peer of their own."""
import concurrent.futures
import glob
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

import host_run
from host_run import check, expect
from run_case import HOST_SECONDS, Case, CaseError, assemble

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..")
TIMEOUT = 120


def run(argv, cwd, stdin=b""):
    r = subprocess.run(host_run.command(*argv), cwd=cwd, input=stdin, capture_output=True,
                       timeout=TIMEOUT)
    return (r.returncode, host_run.console(r.stdout),
            HOST_SECONDS.sub(b"host X s", host_run.console(r.stderr)))


def programs_with_cases():
    paths = sorted(glob.glob(os.path.join(ROOT, "tests", "cases", "*", "*.s")) +
                   glob.glob(os.path.join(ROOT, "examples", "*.s")))
    for path in paths:
        try:
            case = Case(path)
        except CaseError as e:
            check(False, f"{path}: {e}")
            continue
        marked = (case.stdout or case.stderr or case.exit or case.options or case.args or
                  case.files or case.expect_files or case.aux)
        if marked and not case.assemble_errors:
            yield path, case


def replay_in_empty_folder(t, name, program, log, options, args):
    """The replay of `log` in a folder holding only the program and the log: what it printed,
    and whether it left the folder as it found it."""
    empty = tempfile.mkdtemp(dir=t.dir)
    shutil.copy(program, empty)
    shutil.copy(log, empty)
    before = sorted(os.listdir(empty))
    got = run([t.dbg, *options, "--replay", os.path.basename(log), os.path.basename(program),
               *args], empty)
    check(sorted(os.listdir(empty)) == before,
          f"{name}: the replay touched its folder: {sorted(os.listdir(empty))}")
    return got


def record_and_replay(t, index, path, case):
    """One case recorded as it runs and replayed, in folders of its own; 1 when it ran."""
    name = os.path.relpath(path, ROOT)
    d = tempfile.mkdtemp(dir=t.dir)
    stem = os.path.basename(path)[:-2]
    program = os.path.join(d, stem + ".zre")
    r = assemble(t.asm, os.path.dirname(path), os.path.basename(path), program, TIMEOUT)
    if not check(r.returncode == 0, f"{name} does not assemble: {r.stderr!r}"):
        return 0
    for aux in case.aux:
        assemble(t.asm, os.path.dirname(path), aux, os.path.join(d, aux[:-2] + ".zre"), TIMEOUT)
    for file_name, data in case.files:
        os.makedirs(os.path.dirname(os.path.join(d, file_name)), exist_ok=True)
        with open(os.path.join(d, file_name), "wb") as f:
            f.write(data)
    log = os.path.join(t.dir, f"{index}.log")
    recorded = run([t.dbg, *case.options, "--record", log, stem + ".zre", *case.args], d,
                   case.stdin)
    expect(recorded, (case.exit, case.stdout, case.stderr), f"{name}: recorded run")
    replayed = replay_in_empty_folder(t, name, program, log, case.options, case.args)
    expect(replayed, recorded, f"{name}: replay against the recording")
    return 1


def test_cases(t):
    """Record as the case runs; the recording must be the case's run, the replay the recording.
    The cases run side by side, as CTest runs them (about a hundred, each a few runs of the
    tools: one after another they were among the longest suites under qemu and Wine)."""
    cases = [(path, case) for path, case in programs_with_cases()
             if not (host_run.WINDOWS and case.skip_windows)]
    cpus = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count()
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(2, min(8, cpus or 2))) as pool:
        count = sum(pool.map(lambda item: record_and_replay(t, item[0], *item[1]),
                             enumerate(cases)))
    check(count > 90, f"only {count} programs recorded and replayed")
    print(f"{count} programs recorded and replayed")


def free_port(kind):
    s = socket.socket(socket.AF_INET, kind)
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def tcp_client(port, message, answers):
    deadline = time.time() + TIMEOUT
    while time.time() < deadline:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=5) as c:
                c.sendall(message)
                c.shutdown(socket.SHUT_WR)
                data = b""
                while chunk := c.recv(4096):
                    data += chunk
                answers.append(data)
                return
        except OSError:
            time.sleep(0.05)


def udp_client(port, message, answers):
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as c:
        c.settimeout(0.2)
        deadline = time.time() + TIMEOUT
        while time.time() < deadline:
            c.sendto(message, ("127.0.0.1", port))
            try:
                answers.append(c.recvfrom(65536)[0])
                return
            except OSError:
                pass


def test_network_examples(t):
    """The servers answer a peer of the test's while recorded, and replay with nobody there."""
    for name, kind, client in (("echo_server", socket.SOCK_STREAM, tcp_client),
                               ("udp_echo", socket.SOCK_DGRAM, udp_client),
                               ("whoami", None, None)):
        d = tempfile.mkdtemp(dir=t.dir)
        program = os.path.join(d, name + ".zre")
        r = assemble(t.asm, os.path.join(ROOT, "examples"), name + ".s", program, TIMEOUT)
        if not check(r.returncode == 0, f"{name} does not assemble: {r.stderr!r}"):
            continue
        args = [str(free_port(kind)), "1"] if kind else []
        answers = []
        peer = threading.Thread(target=client, args=(int(args[0]), b"hello there\n", answers)) \
            if client else None
        if peer:
            peer.start()
        log = os.path.join(d, name + ".log")
        recorded = run([t.dbg, "--record", log, name + ".zre", *args], d)
        if peer:
            peer.join(TIMEOUT)
            expect(answers, [b"hello there\n"], f"{name}: the peer's answer")
        check(recorded[0] == 0, f"{name}: recorded run {recorded}")
        replayed = replay_in_empty_folder(t, name, program, log, [], args)
        expect(replayed, recorded, f"{name}: replay against the recording")


def test_replayed_spawn_under_commands(t):
    """Under commands, a replayed child runs from the log too, and reverse steps cross it."""
    d = tempfile.mkdtemp(dir=t.dir)
    for name in ("spawn", "wc"):
        assemble(t.asm, os.path.join(ROOT, "examples"), name + ".s", os.path.join(d, name + ".zre"),
                 TIMEOUT)
    with open(os.path.join(d, "notes.txt"), "wb") as f:
        f.write(b"one two\nthree\n")
    log = os.path.join(d, "spawn.log")
    recorded = run([t.dbg, "--record", log, "spawn.zre", "wc.zre", "notes.txt"], d)
    expect(recorded[:2], (0, b"2 3 14 notes.txt\nwc.zre exited with status 0\n"), "spawn recorded")
    # A log of the format before children were logged in order is refused with the reason.
    with open(log, "rb") as f:
        old = bytearray(f.read())
    old[7] = ord("1")
    with open(os.path.join(d, "old.log"), "wb") as f:
        f.write(bytes(old))
    status, _, err = run([t.dbg, "--replay", "old.log", "spawn.zre", "wc.zre", "notes.txt"], d)
    expect((status, err), (1, b"virari-dbg: old.log was written by another version of "
                              b"virari-dbg; record it again\n"), "a log of the old format")
    empty = tempfile.mkdtemp(dir=t.dir)
    shutil.copy(os.path.join(d, "spawn.zre"), empty)
    status, out, _ = run([t.dbg, "--replay", log, "-ex", "catch syscall wait", "-ex", "run",
                          "-ex", "print $r2", "-ex", "reverse-stepi 3", "-ex", "continue",
                          "-ex", "continue", "-ex", "continue", "spawn.zre", "wc.zre",
                          "notes.txt"], empty)
    text = out.decode()
    check(text.count("2 3 14 notes.txt\n") == 1 and "call to SYS_WAIT(100)" in text and
          text.endswith("[program exited with status 0]\n"), f"spawn replayed under commands:\n{text}")


class Tools:
    def __init__(self, opts):
        self.dbg, self.asm = opts.dbg, opts.asm
        self.dir = tempfile.mkdtemp(prefix="virari-dbg-replay-")


def main():
    t = Tools(host_run.arguments())
    host_run.run_tests((test_cases, test_network_examples, test_replayed_spawn_under_commands), t)
    shutil.rmtree(t.dir, ignore_errors=True)
    return host_run.finish()


if __name__ == "__main__":
    sys.exit(main())
