#!/usr/bin/env python3
"""virari-dbg --dap through a client of the tests' own that frames messages exactly as the
protocol says: a whole debugging run on each machine (conditional, hit-count and log
breakpoints, stepping both ways, variables, memory, disassembly, a watched word, a fault, the
exit), pause of a running guest, the TCP listener, and a table of malformed and out-of-order
messages, each of which must get an error response and leave the adapter serving."""
import base64
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

import host_run
from host_run import check, expect
import dap_client

TIMEOUT = 60

# ZR-32: a loop that counts in `count` and calls `say` (which writes "ok"), then divides by zero.
ZR32 = """\
        .target zr32
_start: LI      r2, 0
loop:   ADD     r2, r2, 1
        SW      r2, [count]
        CALL    say
        LI      r3, 4
        BLT     r2, r3, loop
        LI      r1, 5
        LI      r4, 0
        DIV     r5, r1, r4
        HALT
say:    ENTER   8
        SW      r2, [fp - 4]
        LI      r1, 1
        LI      r2, 1
        LI      r3, text
        LI      r4, 3
        SYS
        LW      r2, [fp - 4]
        LEAVE
        .data
count:  .word   0
text:   .ascii  "ok\\n"
"""
ZR32_LINE = {"loop": 3, "call": 5, "after call": 6, "branch": 7, "divide": 10, "say store": 13}

# TUQ-VM32: the same loop on the stack machine, writing to standard error, three rounds, then it
# exits with status 3.
VM32 = """\
        .target vm32
_start: PUSH    0
        POPACC
loop:   PUSHACC
        PUSH    1
        ADD
        POPACC
        PUSH    count
        PUSHACC
        STOREW
        DROP
        PUSHACC
        CALL    say
        ADJ     1
        PUSH    count
        LOADW
        PUSH    3
        SLT
        JNZ     loop
        PUSH    0
        PUSH    3
        SYS     2
say:    ENTER   0
        PUSH    1
        PUSH    2
        PUSH    text
        PUSH    3
        SYS     4
        DROP
        LEAVE
        .data
count:  .word   0
text:   .ascii  "ok\\n"
"""
VM32_LINE = {"store": 8, "call": 13, "say": 23, "sys": 28, "leave": 30}

# A loop without end, for pause.
SPIN = """\
        .target zr32
_start: ADD     r1, r1, 1
        JMP     _start
"""


def assemble(t, name, source):
    with open(os.path.join(t.dir, name + ".s"), "w") as f:
        f.write(source)
    r = subprocess.run(host_run.command(t.asm, "-g", name + ".s", "-o", name + ".zre"),
                       cwd=t.dir, capture_output=True, timeout=TIMEOUT)
    if r.returncode != 0:
        raise RuntimeError(f"{name}.s: {r.stderr.decode(errors='replace')}")
    return name + ".zre"


def ok(c, command, arguments=None, what=""):
    r = c.call(command, arguments, timeout=TIMEOUT)
    check(r.get("success") is True, f"{what or command}: {r}")
    return r.get("body", {})


def start(t, program, **launch):
    """An adapter with `program` launched and configured: the first stop (or the end) follows
    configurationDone, which `configure` sends once the caller has set its breakpoints."""
    c = dap_client.start(t.dbg, t.dir)
    caps = ok(c, "initialize", {"adapterID": "virari", "linesStartAt1": True})
    for cap in ("supportsConfigurationDoneRequest", "supportsConditionalBreakpoints",
                "supportsHitConditionalBreakpoints", "supportsLogPoints",
                "supportsDisassembleRequest", "supportsReadMemoryRequest",
                "supportsWriteMemoryRequest", "supportsDataBreakpoints", "supportsStepBack",
                "supportsInstructionBreakpoints", "supportsSetVariable"):
        check(caps.get(cap) is True, f"initialize: {cap} missing in {caps}")
    ok(c, "launch", dict({"program": program}, **launch))
    c.event("initialized", TIMEOUT)
    return c


def stop(c, reason, what):
    e = c.event("stopped", TIMEOUT)["body"]
    expect(e["reason"], reason, f"{what}: stop reason ({e})")
    return e


def top(c):
    return ok(c, "stackTrace", {"threadId": 1})["stackFrames"]


def registers(c, frame=1):
    scopes = ok(c, "scopes", {"frameId": frame})["scopes"]
    out = {}
    for s in scopes:
        for v in ok(c, "variables", {"variablesReference": s["variablesReference"]})["variables"]:
            out[(s["name"], v["name"])] = v
    return out


def host_path(path):
    """A path as the adapter names it: a Windows build under Wine names /tmp/x as Z:\\tmp\\x."""
    return "Z:" + path.replace("/", "\\") if host_run.WINDOWS else path


def value(v):
    return int(v["value"].split()[0], 16)


def memory_word(c, address):
    body = ok(c, "readMemory", {"memoryReference": address, "count": 4})
    return int.from_bytes(base64.b64decode(body["data"]), "little")


def test_zr32_session(t):
    """A whole run on ZR-32: every kind of stop, the views, the writes, the fault, the end."""
    program = assemble(t, "z", ZR32)
    source = os.path.join(t.dir, "z.s")
    c = start(t, program, args=["one"])
    bps = ok(c, "setBreakpoints", {"source": {"path": source}, "breakpoints": [
        {"line": ZR32_LINE["call"], "hitCondition": "3"},
        {"line": ZR32_LINE["say store"], "condition": "$r2 - 1"},  # stops unless r2 is 1
        {"line": ZR32_LINE["after call"], "logMessage": "r2 is {$r2}"},
        {"line": 100},  # past the end: no code at or below it
        {"line": ZR32_LINE["branch"], "hitCondition": "often"},
    ]})["breakpoints"]
    expect([b["verified"] for b in bps], [True, True, True, False, False],
           "breakpoint verification")
    ok(c, "setExceptionBreakpoints", {"filters": ["fault"]})
    ok(c, "configurationDone")

    # r2 == 1 passes both conditions; r2 == 2 stops in say.
    stop(c, "breakpoint", "condition")
    frames = top(c)
    expect([(f["name"], f["line"]) for f in frames],
           [("say+4", ZR32_LINE["say store"]), ("loop+20", ZR32_LINE["after call"])],
           "stack in say")
    expect(frames[0]["source"]["path"], host_path(source), "frame source")
    expect(frames[0]["instructionPointerReference"], "0x00001034", "frame pc")
    regs = registers(c)
    expect(value(regs[("Registers", "r2")]), 2, "r2 at the conditional stop")
    expect(value(regs[("Frame", "fp+4")]), 0x1018, "frame's return address word")
    expect(c.output("stdout"), "ok\n", "guest output so far")
    expect(c.output("console").count("r2 is 1\n"), 1, "log point")

    # Out of say to the line after the call, then on to the third time at the call.
    ok(c, "stepOut", {"threadId": 1})
    stop(c, "step", "stepOut")
    expect(top(c)[0]["line"], ZR32_LINE["after call"], "stepOut line")
    ok(c, "continue", {"threadId": 1})
    stop(c, "breakpoint", "hit count")
    expect(top(c)[0]["line"], ZR32_LINE["call"], "hit count stop line")
    expect(value(registers(c)[("Registers", "r2")]), 3, "r2 at the third call")

    # Over the call by instruction (say runs, and writes), then one instruction on.
    ok(c, "setBreakpoints", {"source": {"path": source}, "breakpoints": [
        {"line": ZR32_LINE["after call"], "logMessage": "r2 is {$r2}"}]})
    ok(c, "next", {"threadId": 1, "granularity": "instruction"})
    stop(c, "step", "next by instruction")
    expect(top(c)[0]["line"], ZR32_LINE["after call"], "over the call")
    expect(c.output("stdout"), "ok\n" * 3, "the call ran")
    ok(c, "stepIn", {"threadId": 1, "granularity": "instruction"})
    stop(c, "step", "stepi")
    expect(top(c)[0]["line"], ZR32_LINE["branch"], "stepi line")

    # Expressions, registers and memory, read and written.
    expect(ok(c, "evaluate", {"expression": "$r2 + 1", "context": "watch"})["result"],
           "0x00000004 (4)", "evaluate")
    r = c.call("evaluate", {"expression": "$nothing", "context": "hover"})
    check(r["success"] is False and "no register" in r["message"], f"bad expression: {r}")
    repl = ok(c, "evaluate", {"expression": "info registers", "context": "repl"})["result"]
    check("r2     0x00000003  3" in repl, f"repl runs a debugger command: {repl!r}")
    ok(c, "evaluate", {"expression": "stepi", "context": "repl"})
    stop(c, "step", "a command that moves the guest")
    expect(top(c)[0]["line"], ZR32_LINE["loop"], "the branch back, taken from the console")
    ok(c, "setVariable", {"variablesReference": 1, "name": "r5", "value": "0x55 + 1"})
    expect(value(registers(c)[("Registers", "r5")]), 0x56, "setVariable")
    r = c.call("setVariable", {"variablesReference": 1, "name": "icount", "value": "1"})
    check(r["success"] is False, f"icount is not writable: {r}")
    count = ok(c, "evaluate", {"expression": "count", "context": "watch"})["memoryReference"]
    expect(memory_word(c, count), 3, "readMemory")
    ok(c, "writeMemory", {"memoryReference": count, "data":
                          base64.b64encode((7).to_bytes(4, "little")).decode()})
    expect(memory_word(c, count), 7, "writeMemory")
    ok(c, "writeMemory", {"memoryReference": count, "data":
                          base64.b64encode((3).to_bytes(4, "little")).decode()})
    edge = ok(c, "readMemory", {"memoryReference": "0x00000FFE", "count": 4})
    expect((edge["data"], edge.get("unreadableBytes")), ("", 4), "readMemory below memory")
    r = c.call("writeMemory", {"memoryReference": "0x10", "data": "AAAA"})
    check(r["success"] is False, f"writeMemory outside memory: {r}")
    dis = ok(c, "disassemble", {"memoryReference": "0x00001018", "instructionOffset": -2,
                                "instructionCount": 5})["instructions"]
    expect([(d["address"], d["instruction"].split()[0]) for d in dis],
           [("0x00001008", "SW"), ("0x00001010", "CALL"), ("0x00001018", "LI"),
            ("0x0000101C", "BLT"), ("0x00001020", "LI")], "disassemble around the pc")
    expect((dis[0]["line"], dis[0]["location"]["path"]), (4, host_path(source)),
           "disassembly source")

    # A watched word: the loop's store of count (text, watched too, stays as it is).
    info = ok(c, "dataBreakpointInfo", {"name": "count"})
    text = ok(c, "dataBreakpointInfo", {"name": "text"})
    watches = ok(c, "setDataBreakpoints", {"breakpoints": [
        {"dataId": text["dataId"]}, {"dataId": info["dataId"]}]})["breakpoints"]
    ok(c, "setBreakpoints", {"source": {"path": source}, "breakpoints": []})
    ok(c, "continue", {"threadId": 1})
    e = stop(c, "data breakpoint", "watch")
    expect(e.get("hitBreakpointIds"), [watches[1]["id"]], "the watch that saw the change")
    expect(memory_word(c, count), 4, "the watched word's new value")
    ok(c, "setDataBreakpoints", {"breakpoints": []})
    expect(top(c)[0]["line"], ZR32_LINE["call"], "the stop after the store")
    ok(c, "stepIn", {"threadId": 1})
    stop(c, "step", "step into the call")
    expect(top(c)[0]["name"], "say", "stepIn by line")
    ok(c, "stepOut", {"threadId": 1})
    stop(c, "step", "stepOut again")

    # The fault stops the guest where it happened; the next resume ends the run.
    ok(c, "continue", {"threadId": 1})
    e = stop(c, "exception", "fault")
    check("Divide" in e.get("description", ""), f"fault description: {e}")
    expect(top(c)[0]["line"], ZR32_LINE["divide"], "fault line")
    ok(c, "continue", {"threadId": 1})
    exited = c.event("exited", TIMEOUT)["body"]
    check(exited["exitCode"] != 0, f"a faulted run's status: {exited}")
    c.event("terminated", TIMEOUT)
    expect(c.output("stdout"), "ok\n" * 4, "guest output, whole")
    ok(c, "disconnect")
    expect(c.close(), 0, "adapter status after disconnect")


def test_steps_pass_points_that_do_not_stop(t):
    """next and stepOut run through points whose condition fails or whose hit count does not
    pass, and finish as steps; the crossings they pass are counted as continue counts them."""
    program = assemble(t, "steps", ZR32)
    source = os.path.join(t.dir, "steps.s")
    c = start(t, program)
    never = "$r5 == 123"  # r5 is always 0
    ids = [b["id"] for b in ok(c, "setBreakpoints", {"source": {"path": source}, "breakpoints": [
        {"line": ZR32_LINE["call"]},
        {"line": ZR32_LINE["say store"], "condition": never},
        {"line": ZR32_LINE["say store"] + 1, "hitCondition": "2"},
        {"line": ZR32_LINE["say store"] + 4, "condition": never},
        {"line": ZR32_LINE["say store"] + 6, "logMessage": "passed with r2 = {$r2}"},
    ]})["breakpoints"]]
    ok(c, "configurationDone")
    # (request, stop reason, line, the points the stop names)
    for request, reason, line, hit in (
            (None, "breakpoint", ZR32_LINE["call"], [ids[0]]),
            ("next", "step", ZR32_LINE["after call"], None),
            ("continue", "breakpoint", ZR32_LINE["call"], [ids[0]]),
            ("next", "breakpoint", ZR32_LINE["say store"] + 1, [ids[2]]),  # its second hit
            ("stepOut", "step", ZR32_LINE["after call"], None)):
        if request:
            ok(c, request, {"threadId": 1})
        e = stop(c, reason, f"{request} stops")
        expect((top(c)[0]["line"], e.get("hitBreakpointIds")), (line, hit), f"{request} stop")
    expect(c.output("console").count("passed with r2 = 1\n"), 2, "the log point on the way")
    ok(c, "disconnect")
    c.close()


def test_vm32_replay(t):
    """TUQ-VM32 from a record log: the stack scope, a function breakpoint, system-call
    catchpoints, reverse stepping and reverse continue, then the exit with its status."""
    program = assemble(t, "v", VM32)
    r = subprocess.run(host_run.command(t.dbg, "--record", "v.log", program), cwd=t.dir,
                       capture_output=True, timeout=TIMEOUT)
    expect((r.returncode, host_run.console(r.stderr)), (3, b"ok\n" * 3), "recording")
    source = os.path.join(t.dir, "v.s")
    c = start(t, program, replay="v.log", stopOnEntry=True)
    ok(c, "setFunctionBreakpoints", {"breakpoints": [{"name": "say"}]})
    ok(c, "setBreakpoints", {"source": {"path": source},
                             "breakpoints": [{"line": VM32_LINE["store"]}]})
    ok(c, "configurationDone")
    stop(c, "entry", "stopOnEntry")
    expect(top(c)[0]["line"], 2, "entry line")

    ok(c, "continue", {"threadId": 1})
    stop(c, "breakpoint", "line breakpoint")
    ok(c, "continue", {"threadId": 1})
    e = stop(c, "function breakpoint", "function breakpoint")
    frames = top(c)
    expect([f["line"] for f in frames], [VM32_LINE["say"], VM32_LINE["call"] + 1],
           "stack at say (before ENTER)")
    regs = registers(c)
    expect(value(regs[("Stack", "sp+0")]), frames[1]["line"] and
           int(frames[1]["instructionPointerReference"], 16), "return address on the stack")
    expect(value(regs[("Stack", "sp+4")]), 1, "the argument under it")
    check(("Registers", "acc") in regs, f"acc among the registers: {sorted(regs)}")

    # Backwards: one instruction, then to the line breakpoint passed before.
    pc = frames[0]["instructionPointerReference"]
    ok(c, "stepBack", {"threadId": 1})
    stop(c, "step", "stepBack")
    back = top(c)[0]
    expect(back["line"], VM32_LINE["call"], "stepBack line")
    ok(c, "reverseContinue", {"threadId": 1})
    stop(c, "breakpoint", "reverseContinue")
    expect(top(c)[0]["line"], VM32_LINE["store"], "reverseContinue line")
    ok(c, "continue", {"threadId": 1})
    stop(c, "function breakpoint", "forward again")
    expect(top(c)[0]["instructionPointerReference"], pc, "the same stop as before")

    # Out of say; back into it by one instruction, forward again, then back over the call by
    # line.
    ok(c, "stepOut", {"threadId": 1})
    stop(c, "step", "stepOut")
    expect(top(c)[0]["line"], VM32_LINE["call"] + 1, "stepOut line")
    ok(c, "stepBack", {"threadId": 1, "granularity": "instruction"})
    stop(c, "step", "stepBack by instruction")
    expect(top(c)[0]["line"], VM32_LINE["leave"], "back into the call's last instruction")
    ok(c, "stepIn", {"threadId": 1, "granularity": "instruction"})
    stop(c, "step", "forward by instruction")
    expect(top(c)[0]["line"], VM32_LINE["call"] + 1, "forward out of the call again")
    ok(c, "stepBack", {"threadId": 1})
    stop(c, "step", "stepBack by line")
    expect(top(c)[0]["line"], VM32_LINE["call"], "back over the call")

    # Back to the start; then system calls by name: the first write, at its call and its return.
    ok(c, "setFunctionBreakpoints", {"breakpoints": []})
    ok(c, "setBreakpoints", {"source": {"path": source}, "breakpoints": []})
    ok(c, "reverseContinue", {"threadId": 1})
    stop(c, "entry", "reverseContinue without breakpoints")
    expect(value(registers(c)[("Registers", "icount")]), 0, "back at the start of the history")
    caught = ok(c, "setExceptionBreakpoints", {"filters": [], "filterOptions": [
        {"filterId": "syscall", "condition": "write"}]})
    expect([b["verified"] for b in caught["breakpoints"]], [True], "syscall filter")
    ok(c, "continue", {"threadId": 1})
    e = stop(c, "exception", "syscall entry")
    check("SYS_WRITE" in e.get("description", ""), f"catchpoint text: {e}")
    expect(top(c)[0]["line"], VM32_LINE["sys"], "syscall line")
    ok(c, "continue", {"threadId": 1})
    e = stop(c, "exception", "syscall return")
    check("returned" in e.get("description", ""), f"catchpoint return: {e}")
    bad = ok(c, "setExceptionBreakpoints", {"filters": [], "filterOptions": [
        {"filterId": "syscall", "condition": "frobnicate"}]})
    expect(bad["breakpoints"][0]["verified"], False, "unknown system call name")
    ok(c, "setExceptionBreakpoints", {"filters": []})
    ok(c, "continue", {"threadId": 1})
    expect(c.event("exited", TIMEOUT)["body"]["exitCode"], 3, "exit status")
    c.event("terminated", TIMEOUT)
    # Three writes, and the second once more: run again after the step back over it.
    expect((c.output("stderr"), c.output("stdout")), ("ok\n" * 4, ""), "replayed guest output")
    ok(c, "disconnect")
    expect(c.close(), 0, "adapter status after the replay")


# (name, program, the faulting line and its mnemonic): each run stops at its fault with that line
# on top, whatever the engine's pc says after it.
FAULTS = [
    ("zr32 divide", ".target zr32\n_start: LI r1, 5\n        DIV r2, r1, r0\n        HALT\n",
     3, "DIV"),
    ("zr32 load", ".target zr32\n_start: LI r1, 0\n        LW r2, [r1]\n        HALT\n", 3, "LW"),
    ("vm32 divide", ".target vm32\n_start: PUSH 5\n        PUSH 0\n        DIV\n        HALT\n",
     4, "DIV"),
    ("vm32 load", ".target vm32\n_start: PUSH 0\n        LOADW\n        HALT\n", 3, "LOADW"),
]


def test_fault_stops(t):
    for n, (name, source, line, mnemonic) in enumerate(FAULTS):
        c = start(t, assemble(t, f"fault{n}", source))
        ok(c, "configurationDone")
        e = stop(c, "exception", name)
        check(e.get("description", "").startswith("fault: "), f"{name}: description {e}")
        frame = top(c)[0]
        expect(frame["line"], line, f"{name}: the fault's line")
        dis = ok(c, "disassemble", {"memoryReference": frame["instructionPointerReference"],
                                    "instructionOffset": -1, "instructionCount": 3})
        expect([d["line"] for d in dis["instructions"]], [line - 1, line, line + 1],
               f"{name}: disassembly around the fault")
        expect(dis["instructions"][1]["instruction"].split()[0], mnemonic,
               f"{name}: the faulting instruction")
        ok(c, "continue", {"threadId": 1})
        check(c.event("exited", TIMEOUT)["body"]["exitCode"] != 0, f"{name}: status")
        ok(c, "disconnect")
        c.close()


def test_pause_restart_and_live_reverse(t):
    """threads and pause reach a guest that runs without end; restart begins again; a live run
    refuses reverse execution and says why."""
    program = assemble(t, "spin", SPIN)
    c = start(t, program, interpret=True, turbo=True)  # the interpreter too stops for it
    ok(c, "configurationDone")
    time.sleep(0.3)
    threads = ok(c, "threads", what="threads while the guest runs")
    expect([t["id"] for t in threads.get("threads", [])], [1], "the guest's thread")
    ok(c, "pause", {"threadId": 1})
    stop(c, "pause", "pause")
    c.drain(0.3)
    expect([m["body"]["reason"] for m in c.kept if m.get("event") == "stopped"], [],
           "one stopped event for one pause")
    first = value(registers(c)[("Registers", "r1")])
    check(first > 0, f"the loop ran before the pause: r1 = {first}")
    r = c.call("stepBack", {"threadId": 1})
    check(r["success"] is False and "replay" in r["message"], f"stepBack in a live run: {r}")
    ok(c, "restart")
    ok(c, "pause", {"threadId": 1})
    stop(c, "pause", "pause after restart")
    ok(c, "terminate")
    c.event("terminated", TIMEOUT)
    ok(c, "disconnect")
    expect(c.close(), 0, "status after terminate")


# A sleep of a minute (SYS at 0x100C and 0x100A), then the exit with status 7.
SLEEPERS = {
    "zr32": ("""\
        .target zr32
_start: LI      r1, 11
        LI      r2, 60000
        SYS
        LI      r1, 0
        LI      r2, 7
        SYS
""", "0x0000100C", ("$r1", "$r2")),
    "vm32": ("""\
        .target vm32
_start: PUSH    11
        PUSH    60000
        SYS     2
        PUSH    0
        PUSH    7
        SYS     2
""", "0x0000100A", ("*($sp + 4)", "*$sp")),
}


def test_pause_in_a_waiting_call(t):
    """pause reaches a guest asleep in SYS_SLEEP: it stops at the SYS with its arguments where
    they were (the call not made), and after continue the call is made again, whole.  ZR-32 runs
    in stretches; TUQ-VM32, with a watched word, one instruction at a time."""
    for machine, (text, sys_at, arguments) in SLEEPERS.items():
        program = assemble(t, "sleep_" + machine, text)
        c = start(t, program)
        if machine == "vm32":
            ok(c, "setDataBreakpoints", {"breakpoints": [{"dataId": "0x00001000,4"}]})
        ok(c, "configurationDone")
        for round in ("first", "after continue"):
            time.sleep(0.5)  # into the sleep
            started = time.monotonic()
            ok(c, "pause", {"threadId": 1})
            stop(c, "pause", f"{machine}: pause in the sleep, {round}")
            check(time.monotonic() - started < 10, f"{machine}: the pause took too long")
            expect(top(c)[0]["instructionPointerReference"], sys_at, f"{machine}: at the SYS")
            got = [ok(c, "evaluate", {"expression": e, "context": "watch"})["result"]
                   for e in arguments]
            expect(got, ["0x0000000B (11)", "0x0000EA60 (60000)"], f"{machine}: the call's "
                   f"arguments, {round}")
            ok(c, "continue", {"threadId": 1})
        ok(c, "terminate")
        c.event("terminated", TIMEOUT)
        ok(c, "disconnect")
        c.close()


def test_pause_in_accept(t):
    """A pause while echo_server waits in accept, recorded: the guest stops at the SYS; a peer
    that connects and writes while it is stopped is accepted and answered once it goes on; and
    the record log, which does not hold the call the pause left unmade, replays to the same
    output."""
    shutil.copy(os.path.join(t.build_dir, "examples", "echo_server.zre"), t.dir)
    probe = socket.socket()
    probe.bind(("127.0.0.1", 0))
    port = str(probe.getsockname()[1])
    probe.close()
    c = start(t, "echo_server.zre", args=[port, "1"], record="echo.log")
    ok(c, "configurationDone")
    deadline = time.monotonic() + TIMEOUT
    while "\n" not in c.output("stdout") and time.monotonic() < deadline:  # the banner
        c.drain(0.1)
    time.sleep(0.3)  # into the accept
    ok(c, "pause", {"threadId": 1})
    stop(c, "pause", "pause in accept")
    expect(ok(c, "evaluate", {"expression": "$r1", "context": "watch"})["result"],
           "0x00000015 (21)", "stopped before SYS_ACCEPT is made")
    with socket.create_connection(("127.0.0.1", int(port)), timeout=TIMEOUT) as peer:
        peer.sendall(b"sent while stopped\n")
        ok(c, "continue", {"threadId": 1})
        answer = b""
        while not answer.endswith(b"\n"):
            chunk = peer.recv(4096)
            if not chunk:
                break
            answer += chunk
    expect(answer, b"sent while stopped\n", "the peer's answer")
    expect(c.event("exited", TIMEOUT)["body"]["exitCode"], 0, "echo_server's status")
    live = c.output("stdout")
    ok(c, "disconnect")
    c.close()
    r = subprocess.run(host_run.command(t.dbg, "--replay", "echo.log", "echo_server.zre", port,
                                        "1"), cwd=t.dir, capture_output=True, timeout=TIMEOUT)
    expect((r.returncode, host_run.console(r.stdout).decode()), (0, live),
           "the recording replayed")


def test_tcp_port(t):
    """--dap-port: one client on 127.0.0.1, running without debugging and recording a log."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    p = subprocess.Popen(host_run.command(t.dbg, "--dap-port", port), cwd=t.dir,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        deadline = time.monotonic() + TIMEOUT
        c = None
        while c is None and time.monotonic() < deadline:
            try:
                c = dap_client.DapClient(port=port)
            except OSError:
                time.sleep(0.1)
        if not check(c is not None, "no listener on the port"):
            return
        ok(c, "initialize", {"adapterID": "virari"})
        program = assemble(t, "zt", ZR32)
        # Run without debugging: neither the breakpoint nor the fault stops it.
        ok(c, "launch", {"program": program, "record": "zt.log", "noDebug": True,
                         "stopOnEntry": True})
        c.event("initialized", TIMEOUT)
        ok(c, "setBreakpoints", {"source": {"path": os.path.join(t.dir, "zt.s")},
                                 "breakpoints": [{"line": ZR32_LINE["call"]}]})
        ok(c, "configurationDone")
        check(c.event("exited", TIMEOUT)["body"]["exitCode"] != 0, "a faulted run's status")
        expect(c.output("stdout"), "ok\n" * 4, "guest output over TCP")
        ok(c, "disconnect")
        c.close()
        expect(p.wait(timeout=TIMEOUT), 0, "adapter status")
        # The run the adapter recorded replays on the command line.
        r = subprocess.run(host_run.command(t.dbg, "--replay", "zt.log", program), cwd=t.dir,
                           capture_output=True, timeout=TIMEOUT)
        expect(host_run.console(r.stdout), b"ok\n" * 4, "replay of the adapter's recording")
    finally:
        if p.poll() is None:
            p.kill()
            p.wait()


def framed(body):
    return b"Content-Length: %d\r\n\r\n" % len(body) + body


# (what, bytes sent): each must be answered by an error response, after which the adapter
# still answers a good request.
MALFORMED = [
    ("not JSON", framed(b"hello")),
    ("cut-short JSON", framed(b'{"seq":1,')),
    ("trailing comma", framed(b'{"seq":1,"type":"request","command":"threads",}')),
    ("not an object", framed(b"[1,2]")),
    ("an event, not a request", framed(b'{"seq":1,"type":"event","event":"x"}')),
    ("no command", framed(b'{"seq":1,"type":"request"}')),
    ("seq not a number", framed(b'{"seq":"a","type":"request","command":"threads"}')),
    ("seq not whole", framed(b'{"seq":1.5,"type":"request","command":"threads"}')),
    ("arguments not an object",
     framed(b'{"seq":1,"type":"request","command":"threads","arguments":[]}')),
    ("unknown command", framed(b'{"seq":1,"type":"request","command":"frobnicate"}')),
    ("bad escape", framed(b'{"seq":1,"type":"request","command":"\\x"}')),
    ("lone surrogate", framed(b'{"seq":1,"type":"request","command":"\\ud800"}')),
    ("bad UTF-8", framed(b'{"seq":1,"type":"request","command":"\xff\xfe"}')),
    ("control character", framed(b'{"seq":1,"type":"request","command":"a\x01"}')),
    ("nested too deeply", framed(b"[" * 100000 + b"]" * 100000)),
    ("length not a number", b"Content-Length: ten\r\n\r\n"),
    ("length too large", b"Content-Length: 99999999\r\n\r\n"),
    ("no length", b"Content-Type: application/json\r\n\r\n"),
    ("header without colon", b"Content-Length 5\r\n\r\n"),
]

# (what, request, arguments) sent in this order to a fresh adapter: all refused.
OUT_OF_ORDER = [
    ("launch before initialize", "launch", {"program": "z.zre"}),
    ("threads before initialize", "threads", None),
    ("initialize", None, None),  # the one that is served
    ("initialize twice", "initialize", {"adapterID": "virari"}),
    ("stackTrace before launch", "stackTrace", {"threadId": 1}),
    ("configurationDone before launch", "configurationDone", None),
    ("launch without a program", "launch", {}),
    ("launch of a missing file", "launch", {"program": "missing.zre"}),
    ("launch of a program", None, None),  # served
    ("continue before configurationDone", "continue", {"threadId": 1}),
    ("variables before the run", "variables", {"variablesReference": 1}),
    ("launch twice", "launch", {"program": "z.zre"}),
]


def test_malformed_and_out_of_order(t):
    assemble(t, "z", ZR32)
    c = dap_client.start(t.dbg, t.dir)
    for what, data in MALFORMED:
        c.send_raw(data)
        try:
            r = c.wait_for(lambda m: m.get("type") == "response", TIMEOUT)
        except (TimeoutError, EOFError) as e:
            check(False, f"{what}: no response ({e})")
            break
        check(r.get("success") is False and r.get("message"), f"{what}: {r}")
    alive = c.call("initialize", {"adapterID": "virari"}, timeout=TIMEOUT)
    check(alive.get("success") is True, f"served after the malformed table: {alive}")
    ok(c, "disconnect")
    expect(c.close(), 0, "status after the malformed table")

    c = dap_client.start(t.dbg, t.dir)
    for what, command, arguments in OUT_OF_ORDER:
        if what == "initialize":
            ok(c, "initialize", {"adapterID": "virari"})
            continue
        if what == "launch of a program":
            ok(c, "launch", {"program": "z.zre"})
            continue
        r = c.call(command, arguments, timeout=TIMEOUT)
        check(r.get("success") is False and r.get("message"), f"{what}: {r}")
    ok(c, "disconnect")
    expect(c.close(), 0, "status after the out-of-order table")
    check(not c.errors, f"framing faults in the adapter's messages: {c.errors}")


def main():
    opts = host_run.arguments()
    with tempfile.TemporaryDirectory() as d:
        opts.dir = d
        host_run.run_tests([test_zr32_session, test_steps_pass_points_that_do_not_stop,
                            test_vm32_replay, test_fault_stops, test_pause_restart_and_live_reverse,
                            test_pause_in_a_waiting_call, test_pause_in_accept,
                            test_tcp_port, test_malformed_and_out_of_order], opts)
    return host_run.finish()


if __name__ == "__main__":
    sys.exit(main())
