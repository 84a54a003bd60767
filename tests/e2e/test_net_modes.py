#!/usr/bin/env python3
"""--net all, loopback and none, one row each on both machines, with peers on 127.0.0.1 only.

Each row's guest makes its calls against a TCP listener and a UDP peer of this process and ends
with a listening socket of its own; the test reads the address that socket is bound to from the
host's table, then lets its accept through.  Afterwards the peers show what reached them: under
loopback the refused connect and send go to 0.0.0.0, which on the host would reach the very same
peers, so a refusal that let anything through shows up there."""
import os
import socket
import subprocess
import sys
import tempfile
import time

import host_run
from call_list import MACHINES, results
from host_run import expect
from zre_files import Guests

TIMEOUT = 20
SOCKET, CONNECT, BIND, LISTEN, ACCEPT, SEND, RESOLVE, SENDTO, HOSTINFO = (
    17, 18, 19, 20, 21, 22, 24, 25, 27)
LOOPBACK, LOOPBACK_2 = 0x7F000001, 0x7F000002
ENOENT, ENOTSOCK, ENETDOWN, ECONNREFUSED, EHOSTUNREACH = -2, -88, -100, -111, -113


def rows(tcp, udp, bind):
    """(mode, calls, results, datagrams and connections the peers get, bound address)"""
    def serve(fd):  # a listener of the guest's own, then one peer accepted
        return [((SOCKET, 1), fd), ((BIND, fd, bind), 0), ((LISTEN, fd, 1), 0),
                ((ACCEPT, fd), fd + 1)]

    everything = [
        ((SOCKET, 1), 3), ((CONNECT, 3, LOOPBACK, tcp), 0), ((SEND, 3, "msg", 2), 2),
        ((SOCKET, 2), 4), ((SENDTO, 4, "msg", 2, "to_loopback"), 2),
        ((RESOLVE, "localhost"), LOOPBACK)]
    loopback = [
        ((SOCKET, 1), 3), ((CONNECT, 3, 0, tcp), EHOSTUNREACH),
        ((CONNECT, 3, LOOPBACK, tcp), 0), ((SEND, 3, "msg", 2), 2),
        ((SOCKET, 2), 4), ((SENDTO, 4, "msg", 2, "to_any"), EHOSTUNREACH),
        ((SENDTO, 4, "msg", 2, "to_loopback"), 2),
        ((SOCKET, 1), 5), ((CONNECT, 5, LOOPBACK_2, tcp), ECONNREFUSED),
        ((RESOLVE, "localhost"), LOOPBACK)]
    name = socket.gethostname()[:127]
    nothing = [
        ((SOCKET, 1), ENETDOWN), ((SOCKET, 2), ENETDOWN), ((RESOLVE, "localhost"), ENOENT),
        ((CONNECT, 3, LOOPBACK, tcp), ENOTSOCK), ((SENDTO, 3, "msg", 2, "to_loopback"), ENOTSOCK),
        ((HOSTINFO, 0, 0), len(f"127.0.0.1 - - - - host:{name}"))]
    return [("all", everything + serve(5), [b"hi"], [b"hi"], "0.0.0.0"),
            ("loopback", loopback + serve(6), [b"hi"], [b"hi"], "127.0.0.1"),
            ("none", nothing, [], [], None)]


def listening_address(port):
    """The local address of the socket that listens on `port`, from the host's table."""
    deadline = time.monotonic() + TIMEOUT
    while time.monotonic() < deadline:
        with open("/proc/net/tcp") as f:
            for line in f.readlines()[1:]:
                local, state = line.split()[1], line.split()[3]
                addr, p = local.split(":")
                if int(p, 16) == port and state == "0A":
                    return socket.inet_ntoa(bytes.fromhex(addr)[::-1])
        time.sleep(0.05)
    return None


def drain(tcp, udp):
    """What reached the peers: the bytes of each connection, and each datagram."""
    tcp.settimeout(0.2)
    udp.settimeout(0.2)
    streams, datagrams = [], []
    try:
        while True:
            conn, _ = tcp.accept()
            with conn:
                conn.settimeout(TIMEOUT)
                data = b""
                while chunk := conn.recv(100):
                    data += chunk
                streams.append(data)
    except socket.timeout:
        pass
    try:
        while True:
            datagrams.append(udp.recv(100))
    except socket.timeout:
        pass
    return streams, datagrams


def one_row(opts, machine, mode):
    tcp = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    tcp.bind(("127.0.0.1", 0))
    tcp.listen(8)
    udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    udp.bind(("127.0.0.1", 0))
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        bind_port = s.getsockname()[1]
    tcp_port, udp_port = tcp.getsockname()[1], udp.getsockname()[1]
    row = {r[0]: r for r in rows(tcp_port, udp_port, bind_port)}[mode]
    calls = row[1]
    data = (f'msg: .ascii "hi"\nlocalhost: .asciz "localhost"\n.align 4\n'
            f'to_loopback: .word {LOOPBACK}, {udp_port}\nto_any: .word 0, {udp_port}\n')
    with tempfile.TemporaryDirectory() as d, tcp, udp:
        g = Guests(opts.virari, opts.asm, d)
        prog = g.assemble("net", MACHINES[machine]([c for c, _ in calls], data))
        p = subprocess.Popen(host_run.command(opts.virari, "--net", mode, prog), cwd=d,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            bound = None
            if row[4]:
                bound = listening_address(bind_port)
                with socket.create_connection(("127.0.0.1", bind_port), timeout=TIMEOUT):
                    pass
            out, err = p.communicate(timeout=TIMEOUT)
        finally:
            if p.poll() is None:
                p.kill()
                p.wait()
        what = f"{machine} --net {mode}"
        # Where the runner cannot confine itself (an emulator) --net none says so; the line is
        # held to its rules in test_untrusted.
        err = b"".join(line for line in host_run.console(err).splitlines(keepends=True)
                       if not line.startswith(b"virari: warning: "))
        expect((p.returncode, results(host_run.console(out)), err),
               (0, [w for _, w in calls], b""), what)
        expect(bound, row[4], f"{what}: address of the guest's listener")
        expect(drain(tcp, udp), (row[2], row[3]), f"{what}: what reached the peers")


def test_net_modes(opts):
    for machine in MACHINES:
        for mode in ("all", "loopback", "none"):
            one_row(opts, machine, mode)


def main():
    host_run.run_tests((test_net_modes,), host_run.arguments())
    sys.exit(host_run.finish())


if __name__ == "__main__":
    main()
