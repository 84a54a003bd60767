#!/usr/bin/env python3
"""Profiles and coverage through the real binary, judged by the tools that read them:
callgrind_annotate (valgrind), genhtml and lcov, an XML parser for the flame graph, perf for
--perf-map.  A tool that is not installed skips its checks and says so."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree

import host_run
from host_run import check, expect

TIMEOUT = 120

# ZR-32: calls, recursion (5! through five frames of fact), a leaf called twice, and a call
# that faults (Divide error) and so ends the run, and the profile, inside it.
ZR32 = """\
        .target zr32
_start: LI      r6, 5
        CALL    fact
        CALL    leaf
        CALL    leaf
        CALL    crash
        HALT
fact:   ENTER   4
        SW      r6, [r12 - 4]
        LI      r1, 1
        BLE     r6, r1, done
        SUB     r6, r6, 1
        CALL    fact
        LW      r6, [r12 - 4]
        MUL     r1, r1, r6
done:   LEAVE
leaf:   ADD     r2, r2, 1
        RET
crash:  LI      r3, 0
        DIV     r4, r2, r3
        RET
"""
# Each function's own instructions and cycles: fact 4 levels of 9 instructions and the last of
# 5; a faulting DIV counts as an instruction and costs no cycle.
ZR32_FUNCTIONS = {"_start": (5, 17), "fact": (41, 91), "leaf": (4, 8), "crash": (2, 1)}
ZR32_TOTAL = (52, 117)

# TUQ-VM32: the same shape on the stack machine.
VM32 = """\
        .target vm32
_start: PUSH    5
        CALL    fact
        DROP
        CALL    leaf
        CALL    leaf
        CALL    crash
        HALT
fact:   ENTER   0
        LEA     8
        LOADW
        PUSH    1
        SLE
        JNZ     base
        LEA     8
        LOADW
        PUSH    1
        SUB
        CALL    fact
        DROP
        LEAVE
base:   LEAVE
leaf:   ENTER   0
        LEAVE
crash:  ENTER   0
        PUSH    1
        PUSH    0
        DIV
        LEAVE
"""
VM32_FUNCTIONS = {"_start": 6, "fact": 59, "leaf": 4, "crash": 4}
VM32_TOTAL = 73

# A parent that spawns the TUQ-VM32 program above from a function of its own: the child's
# frames come under a frame named for it, inside the parent's stack.
PARENT = """\
        .target zr32
_start: CALL    spawn
        LI      r1, 0
        HALT
spawn:  LI      r2, child
        LI      r3, 0
        LI      r1, 7
        SYS
        RET
        .data
child:  .asciz  "vprof.zre"
"""

# The folded stacks of the ZR-32 program, instructions and cycles.
ZR32_FOLDED = {
    "_start": (5, 17), "_start;crash": (2, 1), "_start;leaf": (4, 8),
    "_start;fact": (9, 20), "_start;fact;fact": (9, 20), "_start;fact;fact;fact": (9, 20),
    "_start;fact;fact;fact;fact": (9, 20), "_start;fact;fact;fact;fact;fact": (5, 11),
}

# Long enough for perf to take samples in translated code: nearly every one lands in spin.
SPIN = """\
        .target zr32
_start: LI      r5, 20
again:  CALL    spin
        SUB     r5, r5, 1
        BNE     r5, r0, again
        LI      r1, 0
        HALT
spin:   LI.L    r4, 2000000
loop:   ADD     r3, r3, r4
        XOR     r3, r3, 5
        SUB     r4, r4, 1
        BNE     r4, r0, loop
        RET
"""

# Programs for the translators' own counting, each judged against the steppers' profile: code
# rewritten while it runs (the rewritten blocks counted apart), a block run under two functions
# (reached by jumps from both), branches taken at random inside blocks (ZR-32's skips and
# selections), and a fault in the middle of a block after a skip.
ZR32_TRICKY = """\
        .target zr32
_start: LI      r5, 3
loop:   CALL    bump
        LI      r3, tmpl
        LW      r4, [r3]
        LI      r3, bump
        SW      r4, [r3]
        SUB     r5, r5, 1
        BNE     r5, r0, loop
        CALL    fa
        CALL    fb
        CALL    fa
        LI      r6, 300
        LI      r2, 12345
mix:    MUL     r2, r2, 1664525
        ADD     r2, r2, 1013904223
        SRL     r7, r2, 31
        BEQ     r7, r0, even
        XOR     r8, r8, r2
even:   AND     r7, r2, 4
        BEQ     r7, r0, odd
        ADD     r9, r9, 1
        LW      r10, [r3]
        ADD     r9, r9, r10
odd:    SUB     r6, r6, 1
        BNE     r6, r0, mix
        CALL    crash
        HALT
bump:   ADD     r2, r2, 1
        RET
tmpl:   ADD     r2, r2, 5
fa:     LI      r1, 1
        JMP     common
fb:     LI      r1, 2
        JMP     common
common: ADD     r11, r11, r1
        RET
crash:  LI      r3, 0
        BEQ     r3, r0, late
        ADD     r4, r4, 1
        ADD     r4, r4, 2
late:   LW      r4, [r3]
        RET
"""

# The same on the stack machine: a constant rewritten in a function between its calls, a block
# under two functions, a loop, and a division by zero in the middle of a block; after a first
# loop long enough for the translator to start (it steps the first few thousand instructions).
# TUQ-VM32 recursion deeper than the callers translated code keeps, a leaf called at every
# level through one CALLI whose target alternates, twice over: the log of calls and returns
# fills mid-recursion, the returns past the callers kept find none, and the deepest call is a
# leaf of a function live further down.
VM32_DEEP = """\
        .target vm32
_start: PUSH    1200
warm:   PUSH    1
        SUB
        DUP
        JNZ     warm
        DROP
        PUSH    1500
        CALL    deep
        DROP
        PUSH    1500
        CALL    deep
        DROP
        HALT
deep:   ENTER   0
        LEA     8
        LOADW
        PUSH    0
        SLE
        JNZ     bottom
        LEA     8
        LOADW
        PUSH    1
        AND
        JNZ     odd
        PUSH    leafa
        JMP     go
odd:    PUSH    leafb
go:     CALLI
        LEA     8
        LOADW
        PUSH    1
        SUB
        CALL    deep
        DROP
bottom: LEAVE
leafa:  ENTER   0
        LEAVE
leafb:  ENTER   0
        LEAVE
"""

VM32_TRICKY = """\
        .target vm32
_start: PUSH    1200
warm:   PUSH    1
        SUB
        DUP
        JNZ     warm
        DROP
        PUSH    3
loop:   CALL    bump
        PUSH    patch + 1
        PUSH    patch + 1
        LOADW
        PUSH    1
        ADD
        STOREW
        DROP
        PUSH    1
        SUB
        DUP
        JNZ     loop
        DROP
        CALL    fa
        CALL    fb
        CALL    fa
        PUSH    0
        PUSH    7
        CALL    divide
        HALT
bump:   ENTER   0
patch:  PUSH    1
        POPACC
        LEAVE
fa:     ENTER   0
        PUSH    1
        PUSH    1
        JNZ     common
fb:     ENTER   0
        PUSH    2
        PUSH    1
        JNZ     common
common: POPACC
        LEAVE
divide: ENTER   0
        LEA     8
        LOADW
        LEA     12
        LOADW
        DIV
        LEAVE
"""

STATS = re.compile(r"\[tuqrun\] (\S+): (?:ZR-32|TUQ-VM32), (\d+) instructions(?:, (\d+) cycles)?")


class Work:
    def __init__(self, opts):
        self.virari, self.asm, self.dbg = opts.virari, opts.asm, opts.dbg
        self.dir = tempfile.mkdtemp(prefix="virari-profile-")

    def path(self, name):
        return os.path.join(self.dir, name)

    def assemble(self, name, source):
        with open(self.path(name + ".s"), "w") as f:
            f.write(source)
        r = subprocess.run(host_run.command(self.asm, "-g", name + ".s", "-o", name + ".zre"),
                           cwd=self.dir, capture_output=True, timeout=TIMEOUT)
        if r.returncode != 0:
            raise RuntimeError(f"{name}.s: {r.stderr.decode(errors='replace')}")

    def run(self, *args):
        """Status, stderr text and the totals of every statistics line."""
        p = subprocess.run(host_run.command(self.virari, "--turbo", "--stats", *args),
                           cwd=self.dir, capture_output=True, timeout=TIMEOUT)
        err = host_run.console(p.stderr).decode("latin-1")
        totals = [(int(m[2]), int(m[3] or 0)) for m in STATS.finditer(err)]
        return p.returncode, err, totals

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()


def tool(name):
    found = shutil.which(name)
    if not found:
        print(f"SKIP: {name} is not installed here; its checks did not run")
    return found


def annotate_functions(w, name, inclusive=False):
    """callgrind_annotate's per-function costs: {function: [Ir, Cycles]}, and its totals."""
    r = subprocess.run(["callgrind_annotate", "--threshold=100",
                        f"--inclusive={'yes' if inclusive else 'no'}", name], cwd=w.dir,
                       capture_output=True, text=True, timeout=TIMEOUT)
    check(r.returncode == 0, f"callgrind_annotate {name}: {r.stderr}")
    functions, totals = {}, None
    number = r"([\d,]+)(?: \([^)]*\))?"
    for line in r.stdout.splitlines():
        m = re.match(rf"^\s*{number}(?:\s+{number})?\s+(PROGRAM TOTALS|\S+:(\S+) \[\S+\])\s*$",
                     line)
        if not m:
            continue
        costs = [int(v.replace(",", "")) for v in (m[1], m[2]) if v is not None]
        if m[3] == "PROGRAM TOTALS":
            totals = costs
        else:
            functions[m[4]] = costs
    return functions, totals


def test_callgrind(w):
    """callgrind_annotate reads both machines' files: each function's own costs are the known
    counts, the totals are the statistics line's, and the file ends at the fault."""
    cases = [("zprof", ZR32_FUNCTIONS, ZR32_TOTAL, "events: Ir Cycles"),
             ("vprof", {k: (v,) for k, v in VM32_FUNCTIONS.items()}, (VM32_TOTAL,), "events: Ir")]
    for name, functions, total, events in cases:
        status, err, stats = w.run("--profile", f"callgrind.out.{name}", f"{name}.zre")
        expect(status, 139, f"{name}: the status after the fault")
        expect(stats, [total + (0,) * (2 - len(total))], f"{name}: the statistics line")
        text = w.read(f"callgrind.out.{name}").decode()
        check(events in text.splitlines(), f"{name}: '{events}' in\n{text}")
        check(("totals: " + " ".join(map(str, total))) in text.splitlines(),
              f"{name}: the totals line in\n{text}")
        # The recursion: four calls of fact from fact, with fact's inclusive cost below them.
        check(re.search(r"cfn=fact\ncalls=4 0x[0-9A-F]+ \d+\n0x[0-9A-F]+ \d+ ", text),
              f"{name}: the recursive calls= record in\n{text}")
        if not tool("callgrind_annotate"):
            continue
        got, totals = annotate_functions(w, f"callgrind.out.{name}")
        expect(got, {k: list(v) for k, v in functions.items()}, f"{name}: per-function costs")
        expect(totals, list(total), f"{name}: callgrind_annotate's totals")
        # Inclusive: the entry's is the whole run, fact's its own (the recursion not counted
        # once per depth).
        got, _ = annotate_functions(w, f"callgrind.out.{name}", inclusive=True)
        expect(got, {**{k: list(v) for k, v in functions.items()}, "_start": list(total)},
               f"{name}: inclusive per-function costs")


def folded(text):
    lines = {}
    for line in text.decode().splitlines():
        stack, count = line.rsplit(" ", 1)
        lines[stack] = int(count)
    return lines


def test_folded(w):
    """One line per stack with its own instructions, or cycles with --profile-event cycles."""
    for event, index in (("instructions", 0), ("cycles", 1)):
        w.run("--profile-event", event, "--profile", "z.folded", "zprof.zre")
        expect(folded(w.read("z.folded")), {k: v[index] for k, v in ZR32_FOLDED.items()},
               f"the folded {event}")
    # A spawned child: its stacks continue the parent's through a frame named for it.
    status, err, stats = w.run("--profile", "p.folded", "parent.zre")
    expect(status, 0, f"the parent's status: {err}")
    lines = folded(w.read("p.folded"))
    expect(sum(lines.values()), sum(i for i, c in stats), "the folded total of both runs")
    for stack, count in (("_start;spawn", 5), ("_start;spawn;vprof.zre;_start;crash", 4),
                         ("_start;spawn;vprof.zre;_start;fact;fact;fact;fact;fact", 7)):
        expect(lines.get(stack), count, f"the parent's folded stack {stack}")


def test_ends_at_a_limit(w):
    """A limit ends the profile where it ends the run, in a child too: the file is written and
    its totals are the budget, on both machines."""
    for name, budget in (("zprof", 20), ("vprof", 20), ("parent", 12)):
        status, err, stats = w.run("--max-instructions", str(budget), "--profile",
                                   f"l.{name}.folded", f"{name}.zre")
        expect(status, 124, f"{name}: the status at the limit: {err}")
        expect(sum(i for i, c in stats), budget, f"{name}: the statistics lines")
        expect(sum(folded(w.read(f"l.{name}.folded")).values()), budget,
               f"{name}: the folded total")


def test_flame_graph(w):
    """The SVG parses as XML; each frame's count and share are in its data and hover title, the
    frames of one name merged per parent as in the folded stacks; the zoom script is inline."""
    w.run("--profile", "z.svg", "zprof.zre")
    root = ElementTree.fromstring(w.read("z.svg"))
    ns = "{http://www.w3.org/2000/svg}"
    frames = [(g.get("data-n"), int(g.get("data-d")), int(g.get("data-count")),
               g.find(ns + "title").text) for g in root.iter(ns + "g")
              if g.get("class") == "frame"]
    got = sorted((name, depth, count) for name, depth, count, _ in frames)
    want = sorted([("all", 0, 52), ("_start", 1, 52), ("crash", 2, 2), ("leaf", 2, 4)] +
                  [("fact", d, 41 - 9 * (d - 2)) for d in range(2, 7)])
    expect(got, want, "the flame graph's frames (name, depth, count)")
    titles = {name: title for name, depth, _, title in frames if depth <= 2}
    expect(titles.get("fact"), "fact (41 instructions, 78.85%)", "the hover title of fact")
    scripts = list(root.iter(ns + "script"))
    check(len(scripts) == 1 and "function zoom" in scripts[0].text and
          not scripts[0].get("href"), "one inline zoom script")
    check(b"http://" not in w.read("z.svg").replace(b"http://www.w3.org/2000/svg", b""),
          "nothing fetched from the network")


def test_coverage(w):
    """The tracefile's lines and functions, accepted by genhtml and merged by lcov -a."""
    status, err, _ = w.run("--coverage", "z.info", "zprof.zre")
    expect(status, 139, "the status with --coverage")
    text = w.read("z.info").decode()
    das = dict(tuple(map(int, m)) for m in re.findall(r"^DA:(\d+),(\d+)$", text, re.M))
    # Source lines 2..21: HALT (7) and crash's RET (21) never ran; fact's lines run 5 or 4 times.
    want = {2: 1, 3: 1, 4: 1, 5: 1, 6: 1, 7: 0, 8: 5, 9: 5, 10: 5, 11: 5, 12: 4, 13: 4, 14: 4,
            15: 4, 16: 5, 17: 2, 18: 2, 19: 1, 20: 1, 21: 0}
    expect(das, want, "the DA records")
    for record in ("SF:zprof.s", "FN:8,fact", "FNDA:5,fact", "FNDA:2,leaf", "FNF:4", "FNH:4",
                   "LF:20", "LH:18", "end_of_record"):
        check(record in text.splitlines(), f"{record} in the tracefile:\n{text}")
    if tool("genhtml"):
        r = subprocess.run(["genhtml", "-o", "html", "z.info"], cwd=w.dir, capture_output=True,
                           text=True, timeout=TIMEOUT)
        check(r.returncode == 0, f"genhtml: {r.stdout}{r.stderr}")
        check(re.search(r"lines\.*: 90\.0% \(18 of 20 lines\)", r.stdout),
              f"genhtml's line summary: {r.stdout}")
    if tool("lcov"):
        w.run("--coverage", "z2.info", "zprof.zre")
        r = subprocess.run(["lcov", "-a", "z.info", "-a", "z2.info", "-o", "both.info"],
                           cwd=w.dir, capture_output=True, text=True, timeout=TIMEOUT)
        check(r.returncode == 0, f"lcov -a: {r.stdout}{r.stderr}")
        merged = w.read("both.info").decode() if r.returncode == 0 else ""
        check("DA:8,10" in merged.splitlines(), f"two runs' counts added:\n{merged}")


def test_same_on_both_engines(w):
    """The translators and the interpreters give the same bytes in every format, on both
    machines, children included."""
    for program in ("zprof.zre", "vprof.zre", "parent.zre"):
        for name in ("callgrind.out.x", "x.folded", "x.svg"):
            files = []
            for engine in ([], ["--interpret"]):
                w.run(*engine, "--profile", name, "--coverage", "x.info", program)
                files.append((w.read(name), w.read("x.info")))
            check(files[0] == files[1], f"{program} {name}: the engines' files differ")


def test_translated_counts(w):
    """The translators' block counts give the steppers' profile byte for byte, in every format,
    on programs that rewrite their code, share a block between functions, branch at random
    inside blocks and fault in the middle of one; and at limits that stop them anywhere."""
    for program in ("ztricky.zre", "vtricky.zre", "zprof.zre", "vprof.zre", "parent.zre",
                    "vdeep.zre"):
        for limit in [[]] + [["--max-instructions", str(n)] for n in (23, 150, 4850, 4940,
                                                                       31000, 70000)]:
            files, stats = [], []
            for engine in ([], ["--interpret"]):
                _, _, totals = w.run(*engine, *limit, "--profile", "t.out", "--coverage",
                                     "t.info", program)
                w.run(*engine, *limit, "--profile", "t.folded", "--profile-event", "cycles",
                      program)
                files.append((w.read("t.out"), w.read("t.info"), w.read("t.folded")))
                stats.append(totals)
            what = f"{program} {' '.join(limit)}"
            check(files[0] == files[1], f"{what}: the engines' files differ")
            totals = re.search(rb"^totals: (\d+) ?(\d+)?$", files[0][0], re.M)
            expect((int(totals[1]), int(totals[2] or 0)) if totals else None,
                   (sum(i for i, c in stats[0]), sum(c for i, c in stats[0])),
                   f"{what}: the profile's totals and the statistics lines")


def test_without_map_and_errors(w):
    """Without a map the functions are named by address; a file that cannot be written is an
    error after the run, whose output is whole."""
    shutil.copy(w.path("zprof.zre"), w.path("bare.zre"))
    w.run("--profile", "bare.folded", "bare.zre")
    expect(sorted(folded(w.read("bare.folded")))[:2], ["0x00001000", "0x00001000;0x00001028"],
           "names without a map")
    status, err, _ = w.run("--coverage", "bare.info", "bare.zre")
    check("virari: no map for bare.zre (virari-asm -g): no coverage of it\n" in err,
          f"the coverage of a program without a map: {err}")
    status, err, _ = w.run("--profile", os.path.join("no", "such", "dir", "p.out"), "zprof.zre")
    expect(status, 1, "the status when the profile cannot be written")
    check("virari: cannot write" in err, f"the message: {err}")
    status, err, _ = w.run("--profile-event", "cycles", "--profile", "v.folded", "vprof.zre")
    check("virari: TUQ-VM32 has no cycles: the profile's cycle counts are all 0\n" in err and
          w.read("v.folded") == b"", f"cycles of a TUQ-VM32 program: {err}")
    status, err, _ = w.run("--profile-event", "bogus", "zprof.zre")
    expect((status, err), (1, "virari: unknown option --profile-event\n"), "a bad event")


def test_debugger(w):
    """virari-dbg profiles a run it takes to the end (a record, then its replay) as virari
    does, byte for byte; a session under commands is refused."""
    w.run("--profile", "v.folded", "--coverage", "v.info", "parent.zre")
    for options in (["--record", "run.log"], ["--replay", "run.log"]):
        for name in ("d.folded", "d.info"):
            if os.path.exists(w.path(name)):
                os.remove(w.path(name))
        r = subprocess.run(host_run.command(w.dbg, "--turbo", *options, "--profile", "d.folded",
                                            "--coverage", "d.info", "parent.zre"),
                           cwd=w.dir, capture_output=True, timeout=TIMEOUT)
        expect(r.returncode, 0, f"virari-dbg {options[0]}: {r.stderr}")
        check(w.read("d.folded") == w.read("v.folded") and w.read("d.info") == w.read("v.info"),
              f"virari-dbg {options[0]}: the files differ from virari's")
    r = subprocess.run(host_run.command(w.dbg, "-ex", "run", "--profile", "d.folded",
                                        "zprof.zre"), cwd=w.dir, capture_output=True,
                       timeout=TIMEOUT)
    expect((r.returncode, host_run.console(r.stderr).decode()),
           (1, "virari-dbg: --profile and --coverage need a run to the end without commands "
               "(--trace-syscalls, --record or --replay)\n"), "virari-dbg with commands")


def test_perf_map(w):
    """perf report on a --perf-map run names the guest's function in translated code."""
    if host_run.PREFIX or host_run.WINDOWS or not sys.platform.startswith("linux"):
        print("SKIP: perf runs on the runner natively on Linux only; --perf-map does nothing here")
        return
    if not tool("perf"):
        return
    record = subprocess.run(["perf", "record", "-q", "-o", "perf.data", w.virari, "--turbo",
                             "--perf-map", "spin.zre"], cwd=w.dir, capture_output=True,
                            text=True, timeout=TIMEOUT)
    if record.returncode != 0 or not os.path.exists(w.path("perf.data")):
        print(f"SKIP: perf cannot record here ({record.stderr.strip()[:200]})")
        return
    report = subprocess.run(["perf", "report", "-i", "perf.data", "--stdio", "--no-children",
                             "--sort", "pid,sym"], cwd=w.dir, capture_output=True, text=True,
                            timeout=TIMEOUT)
    pids = set(re.findall(r"^\s+[\d.]+%\s+(\d+):", report.stdout, re.M))
    blocks = 0
    for pid in pids:
        path = f"/tmp/perf-{pid}.map"
        if os.path.exists(path):
            with open(path) as f:
                blocks += len(f.readlines())
            os.remove(path)
    if blocks == 0:
        print("SKIP: this build runs no translated code (no translator): nothing for perf to name")
        return
    shares = {m[2]: float(m[1]) for m in
              re.finditer(r"^\s+([\d.]+)%.*\[\.\] (spin(?::loop)? \[spin\.zre 0x[0-9A-F]{8}\])",
                          report.stdout, re.M)}
    check(sum(shares.values()) > 50.0,
          f"perf report names spin for most samples:\n{report.stdout[:3000]}")


def main():
    opts = host_run.arguments()
    w = Work(opts)
    try:
        for name, source in (("zprof", ZR32), ("vprof", VM32), ("parent", PARENT),
                             ("spin", SPIN), ("ztricky", ZR32_TRICKY), ("vtricky", VM32_TRICKY),
                             ("vdeep", VM32_DEEP)):
            w.assemble(name, source)
        host_run.run_tests((test_callgrind, test_folded, test_ends_at_a_limit, test_flame_graph, test_coverage,
                            test_same_on_both_engines, test_translated_counts,
                            test_without_map_and_errors,
                            test_debugger, test_perf_map), w)
    finally:
        shutil.rmtree(w.dir, ignore_errors=True)
    return host_run.finish()


if __name__ == "__main__":
    sys.exit(main())
