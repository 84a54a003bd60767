#!/usr/bin/env python3
"""Runs one end-to-end case: an assembly file whose "; @" comment lines say how to run it and
what must come out.  Assembles it with virari-asm into a fresh directory, runs virari there and
compares standard output, standard error (host seconds masked), exit status and files.

  run_case.py --virari PATH --asm PATH [--prefix CMD] [--windows] CASE.s [--timeout SECONDS]
"""
import argparse
import difflib
import os
import re
import shlex
import subprocess
import sys
import tempfile

import host_run

MARK = re.compile(r"^\s*;\s*@([a-z-]+):(.*)$")
HOST_SECONDS = re.compile(rb"host \d+\.\d+ s")


class CaseError(Exception):
    pass


def decode_escapes(text, where):
    """C escapes: \\n \\t \\r \\0 \\\\ \\" \\' \\xHH; returns bytes."""
    out = bytearray()
    i = 0
    raw = text.encode("utf-8")
    while i < len(raw):
        c = raw[i]
        if c != 0x5C:
            out.append(c)
            i += 1
            continue
        i += 1
        if i >= len(raw):
            raise CaseError(f"{where}: backslash at the end of the text")
        e = chr(raw[i])
        simple = {"n": 10, "t": 9, "r": 13, "0": 0, "\\": 92, '"': 34, "'": 39}
        if e in simple:
            out.append(simple[e])
            i += 1
        elif e == "x":
            m = re.match(rb"[0-9a-fA-F]{1,2}", raw[i + 1:])
            if not m:
                raise CaseError(f"{where}: bad \\x escape")
            out.append(int(m.group(0), 16))
            i += 1 + len(m.group(0))
        else:
            raise CaseError(f"{where}: unknown escape \\{e}")
    return bytes(out)


class Case:
    def __init__(self, path):
        self.path = path
        self.options, self.args = [], []
        self.stdin = b""
        self.stdout = b""
        self.stderr = b""
        self.exit = 0
        self.files = []          # (name, bytes) created before the run
        self.expect_files = {}   # name -> bytes
        self.expect_no_files = []
        self.aux = []
        self.assemble_errors = []
        self.skip_windows = None  # why the case cannot hold on a Windows build under Wine
        with open(path, encoding="utf-8") as f:
            for number, line in enumerate(f, 1):
                m = MARK.match(line.rstrip("\r\n"))
                if m:
                    self.take(m.group(1), m.group(2)[1:] if m.group(2).startswith(" ")
                              else m.group(2), f"{os.path.basename(path)}:{number}")

    def take(self, key, text, where):
        def name_and_text():
            name, _, rest = text.partition(" ")
            if not name:
                raise CaseError(f"{where}: @{key} needs a file name")
            return name, rest

        if key == "options":
            self.options += shlex.split(text)
        elif key == "args":
            self.args += shlex.split(text)
        elif key == "stdin":
            self.stdin += decode_escapes(text, where)
        elif key == "stdout":
            self.stdout += text.encode("utf-8") + b"\n"
        elif key == "stdout-raw":
            self.stdout += decode_escapes(text, where)
        elif key == "stderr":
            self.stderr += text.encode("utf-8") + b"\n"
        elif key == "stderr-raw":
            self.stderr += decode_escapes(text, where)
        elif key == "exit":
            try:
                self.exit = int(text.strip(), 0)
            except ValueError:
                raise CaseError(f"{where}: @exit needs a number")
        elif key == "file":
            name, rest = name_and_text()
            self.files.append((name, decode_escapes(rest, where)))
        elif key == "expect-file":
            name, rest = name_and_text()
            self.expect_files[name] = self.expect_files.get(name, b"") + decode_escapes(rest, where)
        elif key == "expect-no-file":
            self.expect_no_files.append(text.strip())
        elif key == "aux":
            self.aux.append(text.strip())
        elif key == "assemble-error":
            self.assemble_errors.append(text)
        elif key == "skip-windows":
            self.skip_windows = text.strip()
        else:
            raise CaseError(f"{where}: unknown expectation @{key}")


def show(data):
    return data.decode("utf-8", "backslashreplace").splitlines(keepends=True)


def diff(title, expected, actual):
    lines = difflib.unified_diff(show(expected), show(actual), f"expected {title}",
                                 f"actual {title}", lineterm="")
    text = "".join(l if l.endswith("\n") else l + "\n" for l in lines)
    return f"--- {title} differs:\n{text}" + (
        f"(exact bytes: expected {expected!r}, actual {actual!r})\n" if len(text) < 2000 else "")


# The include library that installs under share/virari/include.
INCLUDE = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                       "include")


def assemble(asm, source_dir, source_name, output, timeout):
    # The time limit is the run's; assembling gets at least a minute, however busy the host.
    # An assembler that does not end within it is a failure like any other, with what it said.
    command = host_run.command(asm, "-I", INCLUDE, source_name, "-o", output)
    limit = max(timeout, 60)
    try:
        return subprocess.run(command, cwd=source_dir, capture_output=True, timeout=limit)
    except subprocess.TimeoutExpired as stopped:
        return subprocess.CompletedProcess(
            command, -1, stopped.stdout or b"",
            (stopped.stderr or b"") + f"\n[no end within {limit} s]\n".encode())


def run_case(case, virari, asm, timeout):
    failures = []
    source_dir = os.path.dirname(os.path.abspath(case.path))
    source_name = os.path.basename(case.path)
    stem = source_name[:-2] if source_name.endswith(".s") else source_name
    with tempfile.TemporaryDirectory(prefix="virari-case-") as run_dir:
        program = os.path.join(run_dir, stem + ".zre")
        result = assemble(asm, source_dir, source_name, program, timeout)
        if case.assemble_errors:
            message = result.stderr.decode("utf-8", "backslashreplace")
            if result.returncode != 1:
                failures.append(f"the assembler exited with {result.returncode}, expected 1")
            for text in case.assemble_errors:
                if text not in message:
                    failures.append(f"the assembler's message lacks {text!r}; it said:\n{message}")
            if os.path.exists(program):
                failures.append("the assembler wrote an output file despite the error")
            return failures
        if result.returncode != 0:
            return [f"{source_name} does not assemble (status {result.returncode}):\n"
                    + result.stderr.decode(errors="replace")]
        for aux in case.aux:
            aux_stem = aux[:-2] if aux.endswith(".s") else aux
            r = assemble(asm, source_dir, aux, os.path.join(run_dir, aux_stem + ".zre"), timeout)
            if r.returncode != 0:
                return [f"{aux} does not assemble (status {r.returncode}):\n"
                        + r.stderr.decode(errors="replace")]
        for name, data in case.files:
            full = os.path.join(run_dir, name)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "wb") as f:
                f.write(data)
        command = host_run.command(virari, *case.options, stem + ".zre", *case.args)
        try:
            run = subprocess.run(command, cwd=run_dir, input=case.stdin, capture_output=True,
                                 timeout=timeout)
        except subprocess.TimeoutExpired as stopped:
            return [f"no end within {timeout} s: {shlex.join(command)}",
                    output("until then", host_run.console(stopped.stdout or b""),
                           host_run.console(stopped.stderr or b""))]
        stdout = host_run.console(run.stdout)
        stderr = HOST_SECONDS.sub(b"host X s", host_run.console(run.stderr))
        if stdout != case.stdout:
            failures.append(diff("stdout", case.stdout, stdout))
        if stderr != case.stderr:
            failures.append(diff("stderr", case.stderr, stderr))
        if run.returncode != case.exit:
            failures.append(f"exit status {run.returncode}, expected {case.exit}")
        for name, expected in case.expect_files.items():
            full = os.path.join(run_dir, name)
            if not os.path.isfile(full):
                failures.append(f"file {name} was not created")
                continue
            with open(full, "rb") as f:
                actual = f.read()
            if actual != expected:
                failures.append(diff(f"file {name}", expected, actual))
        for name in case.expect_no_files:
            if os.path.exists(os.path.join(run_dir, name)):
                failures.append(f"file {name} exists, expected none")
        if failures:
            failures.insert(0, "command: " + shlex.join(command))
            failures.append(output(f"exit status {run.returncode}", stdout, stderr))
    return failures


def output(when, stdout, stderr, most=4096):
    """What the program wrote, whole (up to `most` bytes a stream): a diff shows only the lines
    around a difference, and an expectation may hold less than the program said."""
    def stream(name, data):
        cut = f", the first {most} shown" if len(data) > most else ""
        return f"--- {name} ({len(data)} bytes{cut}):\n" + "".join(show(data[:most]))
    return f"the program's output ({when}):\n" + stream("stdout", stdout) + stream("stderr", stderr)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--virari", required=True)
    parser.add_argument("--asm", required=True)
    parser.add_argument("--timeout", type=float, default=60)
    parser.add_argument("case")
    host_run.add_options(parser)
    a = parser.parse_args()
    host_run.configure(a)
    try:
        case = Case(a.case)
        if host_run.WINDOWS and case.skip_windows:
            print(f"skipped {a.case} on Windows: {case.skip_windows}")
            return 0
        failures = run_case(case, os.path.abspath(a.virari), os.path.abspath(a.asm),
                            a.timeout)
    except CaseError as e:
        failures = [f"bad case file: {e}"]
    if failures:
        print(f"FAIL {a.case}")
        for f in failures:
            print(f)
        return 1
    print(f"ok {a.case}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
