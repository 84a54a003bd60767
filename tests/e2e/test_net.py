#!/usr/bin/env python3
"""Network calls end to end: guest programs against real peers on 127.0.0.1.

Each test builds a small ZR-32 program (a body of system calls that prints every result, one
per line), assembles it, runs it under the real runner and talks to it from a peer socket in
this process.  Ports are ephemeral, so parallel runs never meet.  Every wait is bounded.
"""
import contextlib
import os
import re
import select
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import traceback

import host_run

TIMEOUT = 20  # seconds for any one run or peer
LOOPBACK = 0x7F000001
HERE = os.path.dirname(os.path.abspath(__file__))
EXAMPLES = os.path.join(HERE, "..", "..", "examples")

VIRARI = None
ASM = None
BUILD = None

# The routines every test program shares: print_num (r2 value, r3 descriptor) and atoi.
LIBRARY = r"""
atoi:
    LI r1, 0
atoi_digit:
    LBU r3, [r2]
    BEQ r3, r0, atoi_done
    MUL r1, r1, 10
    ADD r1, r1, r3
    SUB r1, r1, '0'
    ADD r2, r2, 1
    BRA atoi_digit
atoi_done:
    RET
print_num:
    MOV r7, r3
    LI r6, numbuf + 15
    LI r1, 10
    SB r1, [r6]
    MOV r8, r2
    LI r5, 0
    BGE r8, r0, digits
    LI r5, 1
    SUB r8, r0, r8
digits:
    SUB r6, r6, 1
    REMU r1, r8, 10
    ADD r1, r1, '0'
    SB r1, [r6]
    DIVU r8, r8, 10
    BNE r8, r0, digits
    BEQ r5, r0, print_out
    SUB r6, r6, 1
    LI r1, '-'
    SB r1, [r6]
print_out:
    LI r1, 1
    MOV r2, r7
    MOV r3, r6
    LI r4, numbuf + 16
    SUB r4, r4, r6
    SYS
    RET
"""

DATA = r"""
.data
numbuf: .space 16
.align 4
rec: .word 0, 0
hbuf: .asciz "xyz"
localhost: .asciz "localhost"
badname: .asciz "no..such..host"
fname: .asciz "plain.txt"
msg: .ascii "ping\nmore\nabc\n"
.align 4
buf: .space 65536
"""


def expand(body):
    """Body shorthands: `sys N, a1, ...` loads r1.. and calls; `show` prints r1; `arg I, rX`
    parses guest argument I as a decimal number into rX.  Other lines are plain assembly."""
    out = []
    for line in body.strip().splitlines():
        s = line.strip()
        if s.startswith("sys "):
            values = [v.strip() for v in s[4:].split(",")]
            for reg, v in zip(["r1", "r2", "r3", "r4", "r5"], values):
                out.append(f"MOV {reg}, {v}" if re.fullmatch(r"r\d+", v) else f"LI {reg}, {v}")
            out.append("SYS")
        elif s == "show":
            out += ["MOV r2, r1", "LI r3, 1", "CALL print_num"]
        elif s.startswith("arg "):
            index, reg = [v.strip() for v in s[4:].split(",")]
            out += [f"LW r2, [r14 + {8 + 4 * int(index)}]", "CALL atoi", f"MOV {reg}, r1"]
        else:
            out.append(s)
    return "\n".join("    " + s for s in out)


def program(body):
    return (".target zr32\n_start:\n    MOV r14, sp\n" + expand(body) +
            "\n    LI r1, 0\n    LI r2, 0\n    SYS\n" + LIBRARY + DATA)


def assemble(source_text, workdir, name="prog"):
    src = os.path.join(workdir, name + ".s")
    out = os.path.join(workdir, name + ".zre")
    with open(src, "w") as f:
        f.write(source_text)
    r = subprocess.run(host_run.command(ASM, src, "-o", out), capture_output=True, text=True, timeout=TIMEOUT)
    if r.returncode != 0:
        raise AssertionError(f"assembly failed: {r.stdout}{r.stderr}")
    return out


@contextlib.contextmanager
def start(zre, args=(), workdir=None):
    """A running guest, killed on the way out whatever happened (servers never end)."""
    p = subprocess.Popen(host_run.command(VIRARI, "--turbo", zre, *args),
                         cwd=workdir or os.path.dirname(zre), stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE)
    try:
        yield p
    finally:
        if p.poll() is None:
            p.kill()
        p.wait(TIMEOUT)
        p.stdout.close()
        p.stderr.close()


def run_body(body, args=()):
    with tempfile.TemporaryDirectory() as d, start(assemble(program(body), d), args, d) as p:
        out, err = p.communicate(timeout=TIMEOUT)
        return p.returncode, host_run.console(out).decode(), host_run.console(err).decode()


class Lines:
    """Reads a running guest's standard output line by line, each read bounded in time."""

    def __init__(self, proc):
        self.proc, self.pending = proc, b""

    def next(self):
        deadline = time.monotonic() + TIMEOUT
        while b"\n" not in self.pending:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.proc.stdout], [], [], left)[0]:
                raise AssertionError(f"no line from the guest; so far {self.pending!r}")
            chunk = os.read(self.proc.stdout.fileno(), 4096)
            if not chunk:
                raise AssertionError(f"guest ended; so far {self.pending!r}")
            self.pending += chunk
        line, self.pending = self.pending.split(b"\n", 1)
        return host_run.console(line + b"\n")[:-1].decode()

    def take(self, n):
        return [self.next() for _ in range(n)]


def free_port(kind=socket.SOCK_STREAM):
    with socket.socket(socket.AF_INET, kind) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def listener():
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.settimeout(TIMEOUT)
    s.bind(("127.0.0.1", 0))
    s.listen(4)
    return s, s.getsockname()[1]


def peer_thread(fn, *args):
    """Runs a peer beside the guest; its exception, if any, is raised by join()."""
    box = {}

    def body():
        try:
            fn(*args)
        except BaseException as e:  # reported to the test that started it
            box["error"] = e

    t = threading.Thread(target=body, daemon=True)
    t.start()

    def join():
        t.join(TIMEOUT)
        if t.is_alive():
            raise AssertionError("peer did not finish")
        if "error" in box:
            raise box["error"]

    return join


def recv_exact(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            break
        data += chunk
    return data


def expect(actual, wanted, what):
    if actual != wanted:
        raise AssertionError(f"{what}:\n  wanted {wanted!r}\n  got    {actual!r}")


# ---- tests ---------------------------------------------------------------------------------

def test_tcp_client_send_recv_write_read():
    srv, port = listener()

    def peer():
        conn, _ = srv.accept()
        with conn:
            conn.settimeout(TIMEOUT)
            expect(recv_exact(conn, 5), b"ping\n", "first line at the peer")
            conn.sendall(b"pong\n")
            expect(recv_exact(conn, 5), b"more\n", "second line at the peer")
            conn.sendall(b"done\n")
        srv.close()

    join = peer_thread(peer)
    code, out, err = run_body(f"""
        arg 1, r10
        sys 17, 1
        MOV r9, r1
        show
        sys 18, r9, {LOOPBACK}, r10
        show
        sys 22, r9, msg, 5
        show
        sys 2, r9, buf, 64
        MOV r11, r1
        show
        sys 1, 1, buf, r11
        sys 1, r9, msg + 5, 5
        show
        sys 23, r9, buf, 64
        MOV r11, r1
        show
        sys 1, 1, buf, r11
        sys 2, r9, buf, 64
        show
        sys 23, r9, buf, 64
        show
        sys 4, r9
        show
    """, [port])
    join()
    expect((code, err), (0, ""), "status and stderr")
    expect(out, "3\n0\n5\n5\npong\n5\n5\ndone\n0\n0\n0\n", "results")


def test_listen_accept_and_listening_socket_refusals():
    if host_run.WINDOWS:
        # Wine waits for data on a listening socket where Windows refuses at once (not
        # connected): the guest would never get its -113.
        print("skipped under Wine: receiving on a listening socket blocks")
        return
    for backlog in (0, -5):
        port = free_port()
        with tempfile.TemporaryDirectory() as d:
            zre = assemble(program(f"""
                arg 1, r10
                sys 17, 1
                MOV r9, r1
                sys 19, r9, r10
                show
                sys 20, r9, {backlog}
                show
                sys 2, r9, buf, 4
                show
                sys 1, r9, buf, 4
                show
                sys 22, r9, buf, 4
                show
                sys 23, r9, buf, 4
                show
                sys 21, r9
                MOV r11, r1
                show
                sys 23, r11, buf, 64
                MOV r15, r1
                show
                sys 22, r11, buf, r15
                show
                sys 23, r11, buf, 64
                show
            """), d)
            with start(zre, [port], d) as p:
                lines = Lines(p)
                expect(lines.take(6), ["0", "0", "-113", "-113", "-113", "-113"],
                       f"bind, listen({backlog}), read/write/send/recv on the listening socket")
                with socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT) as c:
                    c.sendall(b"hello")
                    expect(recv_exact(c, 5), b"hello", "echo")
                expect(lines.take(4), ["4", "5", "5", "0"], "accept, recv, send, recv after close")
                expect(p.wait(TIMEOUT), 0, "status")


def test_udp_sendto_recvfrom_with_records():
    guest_port = free_port(socket.SOCK_DGRAM)
    peer = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    peer.settimeout(TIMEOUT)
    peer.bind(("127.0.0.1", 0))
    peer_port = peer.getsockname()[1]
    senders = []

    def answer():
        for _ in range(2):
            data, addr = peer.recvfrom(100)
            senders.append(addr)
            peer.sendto(data.upper(), addr)
        peer.close()

    join = peer_thread(answer)
    code, out, err = run_body(f"""
        arg 1, r10
        arg 2, r11
        sys 17, 2
        MOV r9, r1
        show
        sys 19, r9, r10
        show
        LI r2, rec
        LI r3, {LOOPBACK}
        SW r3, [r2]
        OR r3, r11, 0x5A5A0000      ; high half of the port word: ignored by sendto
        SW r3, [r2 + 4]
        sys 25, r9, msg + 10, 4, rec
        show
        LI r2, rec
        LI r3, -1
        SW r3, [r2]
        SW r3, [r2 + 4]
        sys 26, r9, buf, 64, rec
        MOV r15, r1
        show
        sys 1, 1, buf, r15
        LW r1, [rec]
        show
        LW r1, [rec + 4]
        show
        sys 25, r9, msg + 10, 4, rec
        show
        sys 26, r9, buf, 64, 0
        show
        sys 26, r9, buf, 64, 100
        show
        sys 25, r9, msg, 4, 100
        show
    """, [guest_port, peer_port])
    join()
    expect((code, err), (0, ""), "status and stderr")
    expect(out, f"3\n0\n4\n4\nABC\n{LOOPBACK}\n{peer_port}\n4\n4\n-22\n-22\n", "results")
    expect(senders, [("127.0.0.1", guest_port)] * 2, "sender seen by the peer")


def test_refused_in_use_bad_kind_and_not_a_socket():
    closed = free_port()
    busy, busy_port = listener()
    not_sockets = [0, 1, 2, 32, 9, 5]  # console, past the table, free, a file
    calls = [18, 19, 20, 21, 22, 23, 25, 26]
    checks = "\n".join(f"sys {c}, {fd}, buf, 4, rec\nshow" for fd in not_sockets for c in calls)
    code, out, err = run_body(f"""
        arg 1, r10
        arg 2, r11
        sys 17, 0
        show
        sys 17, 3
        show
        sys 17, 1
        MOV r9, r1
        show
        sys 18, r9, {LOOPBACK}, r10
        show
        sys 17, 1
        MOV r15, r1
        show
        sys 19, r15, r11
        show
        sys 3, fname, 1
        show
        {checks}
    """, [closed, busy_port])
    busy.close()
    expect((code, err), (0, ""), "status and stderr")
    wanted = ["-22", "-22", "3", "-111", "4", "-98", "5"] + ["-88"] * (len(not_sockets) * 8)
    expect(out.splitlines(), wanted, "results")


def test_accept_without_a_free_descriptor_does_not_wait():
    port = free_port()
    with tempfile.TemporaryDirectory() as d:
        zre = assemble(program("""
            arg 1, r10
            sys 17, 1
            MOV r9, r1
            sys 19, r9, r10
            sys 20, r9, 0
            show
        fill:
            sys 17, 2
            BLT r1, r0, full
            MOV r11, r1
            BRA fill
        full:
            show
            MOV r1, r11
            show
            sys 21, r9
            show
            sys 4, 31
            show
            sys 21, r9
            show
            sys 23, 31, buf, 64
            show
        """), d)
        with start(zre, [port], d) as p:
            lines = Lines(p)
            expect(lines.take(1), ["0"], "listen")
            with socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT) as c:
                # Pending, yet not taken by the accept that finds every descriptor in use.
                expect(lines.take(4), ["-24", "31", "-24", "0"], "fill, accept, close")
                expect(lines.take(1), ["31"], "accept of the pending peer")
                c.sendall(b"hi\n")
                expect(lines.take(1), ["3"], "recv")
            expect(p.wait(TIMEOUT), 0, "status")


def host_line():
    name = socket.gethostname()[:127]
    try:
        addr = socket.getaddrinfo(name, None, socket.AF_INET)[0][4][0]
    except socket.gaierror:
        addr = "127.0.0.1"
    return f"{addr} - - - - host:{name}"


def test_resolve_and_hostinfo():
    line = host_line()
    code, out, err = run_body("""
        sys 24, localhost
        show
        sys 24, badname
        show
        sys 27, hbuf, 0
        show
        LBU r1, [hbuf]
        show
        sys 27, hbuf, 1
        show
        LBU r1, [hbuf]
        show
        LBU r1, [hbuf + 1]
        show
        sys 27, 0, 100
        show
        sys 27, buf, 300
        MOV r15, r1
        show
        sys 1, 1, buf, r15
        sys 1, 1, msg + 4, 1
        sys 27, buf, 5
        show
        sys 1, 1, buf, 5
    """)
    expect((code, err), (0, ""), "status and stderr")
    n = len(line)
    wanted = f"{LOOPBACK}\n-2\n{n}\n120\n0\n0\n121\n{n}\n{n}\n{line}\n4\n{line[:4]}\0"
    expect(out, wanted, "results")


def test_peer_reset_mid_send_leaves_the_runner_alive():
    srv, port = listener()

    def peer():
        conn, _ = srv.accept()
        conn.settimeout(TIMEOUT)
        recv_exact(conn, 1000)
        # Abort instead of closing: the host sends a reset to the guest.
        conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        conn.close()
        srv.close()

    join = peer_thread(peer)
    code, out, err = run_body(f"""
        arg 1, r10
        sys 17, 1
        MOV r9, r1
        sys 18, r9, {LOOPBACK}, r10
        show
    again:
        sys 22, r9, buf, 65536
        BGE r1, r0, again
        show
        sys 22, r9, buf, 16
        show
    """, [port])
    join()
    expect((code, err), (0, ""), "status and stderr")
    expect(out, "0\n-104\n-104\n", "results")


# ---- the examples --------------------------------------------------------------------------

def example(name, workdir):
    built = os.path.join(BUILD, "examples", name + ".zre")
    if os.path.exists(built):
        return built
    with open(os.path.join(EXAMPLES, name + ".s")) as f:
        return assemble(f.read(), workdir, name)


def test_example_echo_server():
    port = free_port()
    with tempfile.TemporaryDirectory() as d:
        with start(example("echo_server", d), [port], d) as p:
            expect(Lines(p).next(), f"echo_server: listening on port {port}", "banner")
            for text in (b"first client\n", b"second\nclient"):
                with socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT) as c:
                    c.sendall(text)
                    expect(recv_exact(c, len(text)), text, "echo")


def test_example_tcp_pair_as_the_readme_runs_it():
    """echo_server PORT 1, then fetch localhost PORT hi: both end by themselves."""
    port = free_port()
    with tempfile.TemporaryDirectory() as d:
        with start(example("echo_server", d), [port, 1], d) as server:
            expect(Lines(server).next(), f"echo_server: listening on port {port}", "banner")
            with start(example("fetch", d), ["localhost", port, "hi"], d) as client:
                out, err = client.communicate(timeout=TIMEOUT)
                out, err = host_run.console(out), host_run.console(err)
            expect((client.returncode, out, err), (0, b"hi\n", b""), "fetch")
            out, err = server.communicate(timeout=TIMEOUT)
            out, err = host_run.console(out), host_run.console(err)
            expect((server.returncode, out, err), (0, b"", b""), "echo_server after its client")


def test_example_fetch():
    srv, port = listener()

    def peer():
        conn, _ = srv.accept()
        with conn:
            conn.settimeout(TIMEOUT)
            line = b""
            while not line.endswith(b"\n"):
                line += conn.recv(100)
            # The reply in two pieces, a second line after it, and the connection left open:
            # fetch prints the first line and closes by itself.
            conn.sendall(b"you said: ")
            time.sleep(0.05)
            conn.sendall(line + b"and more\n")
            expect(conn.recv(100), b"", "fetch closes after the first line")
        srv.close()

    join = peer_thread(peer)
    with tempfile.TemporaryDirectory() as d:
        with start(example("fetch", d), ["localhost", port, "good day"], d) as p:
            out, err = p.communicate(timeout=TIMEOUT)
            out, err = host_run.console(out), host_run.console(err)
        join()
        expect((p.returncode, out, err), (0, b"you said: good day\n", b""), "fetch")
        with start(example("fetch", d), ["127.0.0.1", free_port()], d) as p:
            out, err = p.communicate(timeout=TIMEOUT)
            out, err = host_run.console(out), host_run.console(err)
        expect((p.returncode, out, err), (1, b"", b"fetch: network error -111\n"),
               "fetch from a closed port")


def test_example_udp_echo():
    port = free_port(socket.SOCK_DGRAM)
    with tempfile.TemporaryDirectory() as d:
        with start(example("udp_echo", d), [port, 2], d) as p:
            expect(Lines(p).next(), f"udp_echo: listening on port {port}", "banner")
            with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as c:
                c.settimeout(TIMEOUT)
                c.bind(("127.0.0.1", 0))
                for text in (b"one", b"and two"):
                    c.sendto(text, ("127.0.0.1", port))
                    expect(c.recvfrom(100), (text, ("127.0.0.1", port)), "answer")
            out, err = p.communicate(timeout=TIMEOUT)
            out, err = host_run.console(out), host_run.console(err)
            expect((p.returncode, out, err), (0, b"", b""), "udp_echo after two datagrams")


def test_example_whoami():
    with tempfile.TemporaryDirectory() as d:
        with start(example("whoami", d), [], d) as p:
            out, err = p.communicate(timeout=TIMEOUT)
            out, err = host_run.console(out), host_run.console(err)
        expect((p.returncode, out.decode(), err), (0, host_line() + "\n", b""),
               "whoami")


def main():
    global VIRARI, ASM, BUILD
    opts = host_run.arguments(lambda parser: parser.add_argument(
        "-k", default="", help="run only tests whose name contains this"))
    VIRARI, BUILD, ASM = opts.virari, opts.build_dir, opts.asm
    tests = [(n, f) for n, f in sorted(globals().items())
             if n.startswith("test_") and callable(f) and opts.k in n]
    failed = 0
    for name, fn in tests:
        try:
            fn()
            print(f"ok   {name}")
        except Exception:
            failed += 1
            print(f"FAIL {name}")
            traceback.print_exc()
    print(f"{len(tests) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
