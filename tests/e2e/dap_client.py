"""A small Debug Adapter Protocol client for the tests: it frames messages exactly as the
protocol says (a Content-Length header, an empty line, a JSON body), reads the adapter's
messages on a thread of its own and holds a framing fault against the adapter."""
import json
import queue
import socket
import subprocess
import threading
import time

import host_run


class ProtocolError(Exception):
    pass


class DapClient:
    def __init__(self, command=None, cwd=None, port=None):
        """Starts the adapter (`command`, speaking on its standard input and output), or
        connects to one listening on 127.0.0.1:`port`."""
        self.proc = None
        self.sock = None
        if port is None:
            self.proc = subprocess.Popen(command, cwd=cwd, stdin=subprocess.PIPE,
                                         stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            self._write = lambda b: (self.proc.stdin.write(b), self.proc.stdin.flush())
            self._read = self.proc.stdout.read1
        else:
            self.sock = socket.create_connection(("127.0.0.1", port), timeout=30)
            self.sock.settimeout(None)
            self._write = self.sock.sendall
            self._read = lambda n: self.sock.recv(n)
        self.seq = 0
        self.inbox = queue.Queue()
        self.kept = []  # messages read but not yet asked for, in order
        self.errors = []
        threading.Thread(target=self._reader, daemon=True).start()

    def _reader(self):
        buf = b""
        try:
            while True:
                while b"\r\n\r\n" not in buf:
                    chunk = self._read(65536)
                    if not chunk:
                        self.inbox.put(None)
                        return
                    buf += chunk
                head, buf = buf.split(b"\r\n\r\n", 1)
                fields = head.split(b"\r\n")
                if len(fields) != 1 or not fields[0].startswith(b"Content-Length: "):
                    raise ProtocolError(f"bad header {head!r}")
                length = int(fields[0][len(b"Content-Length: "):])
                while len(buf) < length:
                    chunk = self._read(65536)
                    if not chunk:
                        raise ProtocolError("the adapter ended inside a message")
                    buf += chunk
                body, buf = buf[:length], buf[length:]
                self.inbox.put(json.loads(body.decode("utf-8")))
        except Exception as e:  # noqa: BLE001 - kept for the test to report
            self.errors.append(repr(e))
            self.inbox.put(None)

    def send_raw(self, data):
        self._write(data)

    def send(self, message):
        body = json.dumps(message).encode()
        self.send_raw(b"Content-Length: %d\r\n\r\n" % len(body) + body)

    def request(self, command, arguments=None):
        self.seq += 1
        message = {"seq": self.seq, "type": "request", "command": command}
        if arguments is not None:
            message["arguments"] = arguments
        self.send(message)
        return self.seq

    def _next(self, deadline):
        left = deadline - time.monotonic()
        if left <= 0:
            raise TimeoutError("no message from the adapter in time")
        try:
            m = self.inbox.get(timeout=left)
        except queue.Empty:
            raise TimeoutError("no message from the adapter in time") from None
        if m is None:
            self.inbox.put(None)
            raise EOFError("the adapter ended: " + "; ".join(self.errors))
        self.kept.append(m)
        return m

    def wait_for(self, match, timeout=60):
        """The first message, kept or new, for which match(m) holds; taken out of the kept."""
        deadline = time.monotonic() + timeout
        i = 0
        while True:
            while i < len(self.kept):
                if match(self.kept[i]):
                    return self.kept.pop(i)
                i += 1
            self._next(deadline)

    def response(self, seq, timeout=60):
        return self.wait_for(lambda m: m.get("type") == "response" and
                             m.get("request_seq") == seq, timeout)

    def call(self, command, arguments=None, timeout=60):
        return self.response(self.request(command, arguments), timeout)

    def event(self, name, timeout=60):
        return self.wait_for(lambda m: m.get("type") == "event" and m.get("event") == name,
                             timeout)

    def output(self, category):
        """The text of the output events of `category` read so far (they stay kept)."""
        return "".join(m["body"]["output"] for m in self.kept
                       if m.get("event") == "output" and m["body"].get("category") == category)

    def drain(self, seconds=0.2):
        """Reads what arrives within `seconds` into the kept messages."""
        try:
            while True:
                self._next(time.monotonic() + seconds)
        except TimeoutError:
            pass

    def close(self):
        if self.sock:
            self.sock.close()
        if self.proc:
            try:
                self.proc.stdin.close()
            except OSError:
                pass
            try:
                self.proc.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
            return self.proc.returncode
        return 0


def start(dbg, cwd):
    return DapClient(host_run.command(dbg, "--dap"), cwd=cwd)
