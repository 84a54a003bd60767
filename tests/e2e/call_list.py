"""Guest programs made of a list of system calls, for either machine.

Each call's result goes to standard output as one little-endian word as soon as the call
returns, so a test reads back every result, in order, also from a run that is still going on
(a server blocked in accept) or whose children write theirs in between.  Arguments are numbers
or labels of the data given with the program.
"""
import struct


def zr32(calls, data="", status=0):
    lines = [".target zr32", "_start:"]
    for number, *args in calls:
        for i, arg in enumerate(args):
            lines.append(f"    LI r{i + 2}, {arg}")
        lines += [f"    LI r1, {number}", "    SYS", "    LI r2, result", "    SW r1, [r2]",
                  "    LI r1, 1", "    LI r2, 1", "    LI r3, result", "    LI r4, 4", "    SYS"]
    lines += ["    LI r1, 0", f"    LI r2, {status}", "    SYS"]
    return "\n".join(lines) + "\n.data\n.align 4\nresult: .word 0\n" + data + "\n"


def vm32(calls, data="", status=0):
    lines = [".target vm32", "_start:"]
    for number, *args in calls:
        lines += [f"    PUSH {number}"] + [f"    PUSH {arg}" for arg in args]
        lines += [f"    SYS {len(args) + 1}", "    PUSH result", "    SWAP", "    STOREW",
                  "    DROP", "    PUSH 1", "    PUSH 1", "    PUSH result", "    PUSH 4",
                  "    SYS 4", "    DROP"]
    lines += ["    PUSH 0", f"    PUSH {status}", "    SYS 2"]
    return "\n".join(lines) + "\n.data\n.align 4\nresult: .word 0\n" + data + "\n"


MACHINES = {"zr32": zr32, "vm32": vm32}


def results(raw):
    """The signed words a run of such a program wrote."""
    return list(struct.unpack(f"<{len(raw) // 4}i", raw[:len(raw) // 4 * 4]))
