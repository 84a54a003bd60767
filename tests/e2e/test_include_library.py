#!/usr/bin/env python3
"""The include library (include/, installed under share/virari/include) names what the runner
has: every system call under its own name and number, every error number the calls return,
the same in the file of each machine."""
import os
import re
import sys

import host_run
from host_run import check

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def equs(path):
    """The .equ names of a file and of the files it includes."""
    names = {}
    for line in open(path):
        m = re.match(r"\.equ\s+(\w+),\s*(-?\d+)", line)
        if m:
            names[m.group(1)] = int(m.group(2))
        m = re.match(r'\s*\.include\s+"([^"]+)"', line)
        if m:
            names.update(equs(os.path.join(os.path.dirname(path), m.group(1))))
    return names


def main():
    host_run.arguments(required=False)  # it runs no program: the same on every host
    header = open(os.path.join(ROOT, "virari/sys/syscall.h")).read()
    calls = {name: int(num) for num, name in re.findall(r"X\((\d+),\s*(SYS_\w+)[,)]", header)}
    errors = {name: int(v) for name, v in
              re.findall(r"constexpr std::int32_t GUEST_(E\w+) = (-\d+);", header)}
    check(len(calls) == 28 and len(errors) >= 10,
          f"the runner's tables were not read: {len(calls)} calls, {len(errors)} errors")
    files = {m: equs(os.path.join(ROOT, "include", m, "sys.s")) for m in ("zr32", "vm32")}
    for machine, names in files.items():
        for table in (calls, errors):
            for name, value in table.items():
                check(names.get(name) == value,
                      f"{machine}/sys.s: {name} is {names.get(name)}, the runner's {value}")
        for name in ("STDIN", "STDOUT", "STDERR"):
            check(name in names, f"{machine}/sys.s lacks {name}")
    check(files["zr32"] == files["vm32"], "zr32/sys.s and vm32/sys.s name different things")
    return host_run.finish()


if __name__ == "__main__":
    sys.exit(main())
