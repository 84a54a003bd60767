// The command loop of virari-dbg.  The guest runs on virari's own engines, asked through a stop
// request (Machine::control) to stop after a count of instructions or before the instructions
// at the breakpoints; the record is whole at every stop.  Without watchpoints or catchpoints a
// guest runs in long stretches, each started from a copy of the guest (so that a fault inside
// one can be re-executed quietly for the history of the instructions that led to it); with
// them, and for the line steps, it runs one instruction per call and the debugger looks
// between instructions.
#include "tools/dbg/session.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>

#include "tools/common/tool_support.h"
#include "tools/dbg/gate.h"
#include "tools/dbg/session_link.h"
#include "tools/dbg/syscall_text.h"
#include "tools/dis/disassembler.h"
#include "virari/core/fault.h"
#include "virari/core/settings.h"
#include "virari/host/clock.h"
#include "virari/host/line_editor.h"
#include "virari/host/process.h"
#include "virari/host/wait_break.h"
#include "virari/isa/vm32_isa.h"
#include "virari/isa/zr32_isa.h"
#include "virari/jit/engines.h"
#include "virari/loader/image.h"
#include "virari/loader/run_file.h"
#include "virari/loader/stats.h"
#include "virari/loader/zre.h"
#include "virari/profile/debug_map.h"
#include "virari/sys/syscall.h"

namespace virari::dbg {

std::string hex8(u32 v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", v);
    return buf;
}

std::string trim(const std::string& s) {
    std::size_t a = 0, b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
    return s.substr(a, b - a);
}

bool parse_number(const std::string& t, u32& out) {
    if (t.empty()) return false;
    char* end = nullptr;
    const bool hex = t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X');
    if (!hex && !std::isdigit(static_cast<unsigned char>(t[0])) && t[0] != '-') return false;
    const long long v = std::strtoll(t.c_str(), &end, hex ? 16 : 10);
    if (*end != '\0' || v > 0xFFFFFFFFll || v < -0x80000000ll) return false;
    out = u32(v);
    return true;
}

// Reads the program, its arguments and its map, and loads it, ready to run.  False, after the
// message, when the program cannot be read.
bool Session::open() {
    const LoadError error = read_zre_file(opt.program.c_str(), file);
    if (error != LoadError::None) {
        if (error != LoadError::Silent)
            std::fprintf(stderr, "virari: %s\n",
                         load_error_text(error, opt.program.c_str(), 0).c_str());
        return false;
    }
    arg_text = opt.argv;
    for (std::string& a : arg_text) args.push_back(a.data());
    const std::string map_path =
        opt.map.empty() ? tools::with_extension(opt.program, ".map") : opt.map;
    if (!opt.map.empty() || std::ifstream(map_path)) {
        const std::string why = read_map(map_path, map);
        if (!why.empty()) std::fprintf(stderr, "virari-dbg: %s\n", why.c_str());
        for (const auto& [addr, name] : map.labels) names.emplace(addr, name);
    }
    return load();
}

bool Session::load() {
    if (loaded) free_guest_memory(m.mem, m.mem_size);
    loaded = false;
    if (load_image(opt.program.c_str(), file, int(args.size()), args.data(), &m) != 0) return false;
    loaded = true;
    state = State::NotStarted;
    history_count = 0;
    caught = {};
    stretch_kept = false;
    snapshots.clear();
    snapshot_interval = 4096;
    gate.replay_next = 0;
    gate.recent.clear();
    for (Breakpoint& b : points)
        if (b.kind == Breakpoint::Watch) b.old = bytes(b.addr, b.length);
    return true;
}

bool Session::begin_run() {
    if (state != State::NotStarted && !load()) return false;
    start_ms = host::tick_ms();
    start_tick = host::tick_ms();
    state = State::Stopped;
    return true;
}

std::vector<std::uint8_t> Session::bytes(u32 addr, u32 length) const {
    if (!guest_ok(m, addr, length)) return {};
    return {m.mem + addr, m.mem + addr + length};
}

void Session::end_with(int run_status) {
    state = State::Ended;
    status = run_status;
    if (show_stats) print_run_stats(m, start_tick);
}

std::string Session::symbol(u32 addr) const {
    const std::string s = map.symbol(addr);
    return s.empty() ? "" : " <" + s + ">";
}

std::string Session::instruction(u32 addr, u32* length) const {
    u32 n = 0;
    std::string text = tools::instruction_at(m.mem, m.mem_size, addr, zr32(), names, n);
    if (length) *length = n;
    return text;
}

// "   0x00001008 <main+8>:  LI      r1, 1", marked "=>" at the pc.
void Session::show_instruction(u32 addr, bool mark) const {
    std::printf("%s %s%s:  %s\n", mark ? "=>" : "  ", hex8(addr).c_str(), symbol(addr).c_str(),
                instruction(addr).c_str());
}

void Session::show_source(u32 addr) const {
    const SourceLine s = map.line_at(addr);
    if (s.file == 0) return;
    std::printf("   %s: %s\n", map.where(s).c_str(), map.source_text(s).c_str());
}

void Session::show_where() {
    show_instruction(m.pc, true);
    show_source(m.pc);
}

void Session::show_displays() {
    for (const Display& d : displays) {
        std::printf("%d: ", d.number);
        if (d.command.rfind("x/", 0) == 0 || d.command == "x") {
            std::printf("%s\n", d.command.c_str());
            examine(d.command.substr(1), false);
        } else {
            u32 v = 0;
            std::string err;
            if (eval(d.command, v, err))
                std::printf("%s = %s (%d)\n", d.command.c_str(), hex8(v).c_str(), std::int32_t(v));
            else
                std::printf("%s: %s\n", d.command.c_str(), err.c_str());
        }
    }
}

void Session::show_stop() {
    ++stops_shown;
    list_next = {};  // list shows the lines around the stop
    if (silent_stop) {
        silent_stop = false;
        return;
    }
    show_where();
    show_displays();
}

void Session::note_ran(u32 pc, std::int64_t icount) {
    history[history_count++ % HISTORY_LENGTH] = {icount, pc};
}

// The instructions that ran last, as far as the ring holds them one after another.
void Session::show_history() {
    const std::size_t held = std::min(history_count, HISTORY_LENGTH);
    std::size_t n = held ? 1 : 0;
    while (n < held && history[(history_count - n - 1) % HISTORY_LENGTH].icount + 1 ==
                           history[(history_count - n) % HISTORY_LENGTH].icount)
        ++n;
    if (n == 0) return;
    std::printf("Last instructions:\n");
    for (std::size_t i = history_count - n; i < history_count; ++i)
        show_instruction(history[i % HISTORY_LENGTH].pc, i + 1 == history_count);
}

std::string Session::describe(u32 addr) const {
    const SourceLine s = map.line_at(addr);
    std::string d = hex8(addr);
    d += symbol(addr);
    if (s.file) {
        d += ' ';
        d += map.where(s);
    }
    return d;
}

bool Session::is_call_at(u32 pc) const {
    if (zr32()) {
        if (!guest_ok(m, pc, 4)) return false;
        return isa::zr32_opcode(load_u32(m.mem + pc)) == isa::ZR32_CALL;
    }
    if (!guest_ok(m, pc, 1)) return false;
    return m.mem[pc] == isa::VM32_CALL || m.mem[pc] == isa::VM32_CALLI;
}

bool Session::is_enter_at(u32 pc) const {
    if (zr32())
        return guest_ok(m, pc, 4) && isa::zr32_opcode(load_u32(m.mem + pc)) == isa::ZR32_ENTER;
    return guest_ok(m, pc, 1) && m.mem[pc] == isa::VM32_ENTER;
}

// The argument vector of the SYS at pc, as the engine would gather it; false when it is
// no system call or would fault before reaching the gate.
bool Session::syscall_at(u32 pc, u32 a[5], int& nargs) const {
    if (zr32()) {
        if (!guest_ok(m, pc, 4) || isa::zr32_opcode(load_u32(m.mem + pc)) != isa::ZR32_SYS)
            return false;
        for (int i = 0; i < 5; ++i) a[i] = m.regs[1 + i];
        nargs = 5;
        return true;
    }
    if (!guest_ok(m, pc, 2) || m.mem[pc] != isa::VM32_SYS) return false;
    const u32 k = m.mem[pc + 1];
    if (k == 0 || k > 5 || !guest_ok(m, m.sp, 4 * k)) return false;
    for (u32 i = 0; i < k; ++i) a[i] = load_u32(m.mem + m.sp + 4 * (k - 1 - i));
    nargs = int(k);
    return true;
}

// The breakpoints at the pc that stop the guest: each whose condition holds (or cannot be
// tested) is counted, passes while crossings are left to ignore, and stops unless the front
// end lets it pass (front_end_stop).  All of them are counted, as gdb counts them; the first
// that stops is announced, and the temporary ones that stopped go.
bool Session::hit_breakpoint() {
    std::vector<std::size_t> stopping;
    for (std::size_t i = 0; i < points.size(); ++i) {
        Breakpoint& b = points[i];
        if (b.kind != Breakpoint::Break || b.addr != m.pc || !b.enabled) continue;
        u32 holds = 1;
        std::string err;
        const bool tested = b.condition.empty() || eval(b.condition, holds, err);
        if (tested && holds == 0) continue;
        ++b.hits;
        if (tested && b.ignore > 0) {
            --b.ignore;
            continue;
        }
        const bool front_end_passes = front_end_stop && !front_end_stop(b, false);
        if (tested && front_end_passes) continue;
        if (!tested)
            std::printf("Error in testing condition for breakpoint %d:\n%s\n", b.number,
                        err.c_str());
        stopping.push_back(i);
    }
    if (stopping.empty()) return false;
    announce_breakpoint(points[stopping[0]]);
    for (std::size_t k = stopping.size(); k-- > 0;)
        if (points[stopping[k]].temporary)
            points.erase(points.begin() + std::ptrdiff_t(stopping[k]));
    return true;
}

void Session::announce_breakpoint(const Breakpoint& b) {
    last_stop = {SessionStop::Breakpoint, b.number, "", 0};
    stopped_by = b.number;
    stop_commands = b.commands;  // a temporary breakpoint's outlive it
    silent_stop = !b.commands.empty() && b.commands[0] == "silent";
    if (silent_stop) return;
    std::printf("\n%s %d, %s\n", b.temporary ? "Temporary breakpoint" : "Breakpoint", b.number,
                describe(m.pc).c_str());
}

// Stops before the instruction at the pc when a breakpoint or catchpoint says so.  A
// catchpoint stops again when its call returns (catch_return).
bool Session::stop_before() {
    if (hit_breakpoint()) return true;
    u32 a[5];
    int nargs = 0;
    if (!syscall_at(m.pc, a, nargs)) return false;
    for (Breakpoint& b : points) {
        if (b.kind != Breakpoint::Catch || !b.enabled || (b.call >= 0 && u32(b.call) != a[0]))
            continue;
        ++b.hits;
        std::printf("\nCatchpoint %d (call to %s)\n", b.number,
                    call_text(m, a, nargs, false, 0).c_str());
        caught.number = b.number;
        last_stop = {SessionStop::Catchpoint, b.number,
                     "call to " + call_text(m, a, nargs, false, 0), 0};
        std::memcpy(caught.args, a, sizeof a);
        caught.nargs = nargs;
        return true;
    }
    return false;
}

// After the call caught at its entry has run: the catchpoint again, with the result (r1, or
// the word the stack machine pushed).
bool Session::catch_return() {
    if (caught.number == 0) return false;
    const CaughtCall c = caught;
    caught = {};
    last_stop = {SessionStop::Catchpoint, c.number,
                 std::string("returned from ") + syscall_name(c.args[0]), 0};
    const u32 result = zr32() ? m.regs[1] : guest_ok(m, m.sp, 4) ? load_u32(m.mem + m.sp) : 0;
    std::printf("\nCatchpoint %d (returned from %s = %s)\n", c.number,
                call_text(m, c.args, c.nargs, true, std::int32_t(result)).c_str(),
                result_text(c.args[0], std::int32_t(result)).c_str());
    return true;
}

// Stops after an instruction that changed a watched range.
bool Session::stop_after() {
    bool stop = false;
    for (Breakpoint& b : points) {
        if (b.kind != Breakpoint::Watch || !b.enabled) continue;
        std::vector<std::uint8_t> now = bytes(b.addr, b.length);
        if (now == b.old) continue;
        ++b.hits;
        if (front_end_stop && !front_end_stop(b, false)) {
            b.old = std::move(now);
            continue;
        }
        std::printf("\nWatchpoint %d: %s,%u\nOld value = %s\nNew value = %s\n", b.number,
                    hex8(b.addr).c_str(), b.length, value_text(b.old).c_str(),
                    value_text(now).c_str());
        b.old = std::move(now);
        last_stop = {SessionStop::Watchpoint, b.number, hex8(b.addr) + " changed", 0};
        stop = true;
    }
    return stop;
}

void Session::take_snapshot() {
    if (!snapshots.empty() &&
        std::uint64_t(m.icount) < std::uint64_t(snapshots.back().m.icount) + snapshot_interval)
        return;
    snapshots.push_back(snapshot());
    if (snapshots.size() > MAX_SNAPSHOTS) {
        // Every other one goes (the first stays), and they are taken half as often.
        std::vector<Snapshot> kept;
        for (std::size_t i = 0; i < snapshots.size(); i += 2)
            kept.push_back(std::move(snapshots[i]));
        snapshots = std::move(kept);
        snapshot_interval *= 2;
    }
}

// The guest on its engine under a stop request: until `until` instructions have run in all,
// before an instruction at one of `stops` (sorted; not the first instruction), or to its
// end, which is shown unless `quiet`.  Returns why it came back (a StopReason).
std::int32_t Session::advance(std::int64_t until, const std::vector<u32>& stops, bool quiet) {
    RunControl control{};
    control.stop_icount = until;
    control.stops = stops.data();
    control.stop_count = u32(stops.size());
    m.control = &control;
    gate.exited = false;
    const int run_status = zr32() ? run_zr32_engine(&m) : run_vm32_engine(&m);
    m.control = nullptr;
    if (gate.unmade) {
        gate.unmade = false;
        return CALL_UNMADE;
    }
    if (gate.diverged) {
        std::printf("\nvirari-dbg: the replay left the recorded path: %s\n",
                    gate.divergence.c_str());
        gate.diverged = false;
        last_stop = {SessionStop::Ended, 0, "the replay left the recorded path", 0};
        state = State::Ended;
        status = 1;
        return RUN_ENDED;
    }
    if (control.stopped != RUN_ENDED) return control.stopped;
    std::fflush(stdout);
    end_with(control.fault ? FAULT_STATUS : run_status);
    if (quiet) return RUN_ENDED;
    last_stop = {control.fault ? SessionStop::Fault : SessionStop::Ended, 0,
                 control.fault ? std::string(control.fault) + " at " + hex8(control.fault_at)
                               : std::string(),
                 control.fault_pc};
    if (control.fault) {
        std::printf("\nProgram faulted: %s at %s\n", control.fault, hex8(control.fault_at).c_str());
        recall_history();
        // TUQ-VM32 reports most faults with the pc of the next instruction; the one that faulted
        // is the last that ran, when the history holds it.
        u32 faulted = control.fault_pc;
        if (!zr32() && history_count) {
            const Ran& last = history[(history_count - 1) % HISTORY_LENGTH];
            if (last.icount + 1 == m.icount) faulted = last.pc;
        }
        last_stop.fault_pc = faulted;
        show_instruction(faulted, true);
        show_source(faulted);
        info_registers();
        show_history();
    } else {
        std::printf("[program %s with status %d]\n", gate.exited ? "exited" : "halted", run_status);
    }
    return RUN_ENDED;
}

// One instruction, kept in the history.  Returns false when the run has ended.  A system call
// that a pause left unmade leaves the guest as it was (call_unmade): such a call took nothing
// and its instruction only moved the record, the stack machine's arguments popped but not
// written over.
bool Session::step_once() {
    note_ran(m.pc, m.icount);
    if (opt.replaying) take_snapshot();
    const Machine before = m;
    gate.breakable = !opt.replaying;
    const std::int32_t why = advance(m.icount + 1, {}, false);
    gate.breakable = false;
    if (why == CALL_UNMADE) {
        host::take_wait_break();
        m = before;
        --history_count;
        call_unmade = true;
    }
    return why != RUN_ENDED;
}

// The start of a stretch: the guest copied (when it is small enough), and in a live run the
// system calls kept from here on.
void Session::begin_stretch() {
    if (opt.replaying) take_snapshot();
    stretch_kept = m.mem_size <= MAX_STRETCH_COPY;
    if (!stretch_kept) return;
    stretch = snapshot();
    stretch_calls.clear();
    if (!opt.replaying) gate.keep = &stretch_calls;
}

// After a fault inside a stretch: the stretch again from its start, quietly, with its calls
// served from what was kept, to collect the instructions that led to the fault.  The
// faulted guest is then put back as it was.
void Session::recall_history() {
    if (!stretch_kept) return;
    stretch_kept = false;
    const Snapshot faulted = snapshot();
    const State ended = state;
    const int ended_status = status;
    const std::vector<CallRecord>* const log = gate.replay;
    gate.keep = nullptr;
    if (!opt.replaying) gate.replay = &stretch_calls;
    restore(stretch);
    gate.quiet = true;
    // The faulting instruction is counted, but for a fetch that faults: then the last one
    // noted is the transfer to it.
    const std::int64_t last = faulted.m.icount;
    const std::int64_t from = std::max(m.icount, last - std::int64_t(HISTORY_LENGTH));
    bool going = m.icount >= from || advance(from, {}, true) != RUN_ENDED;
    while (going && m.icount < last - 1) {
        note_ran(m.pc, m.icount);
        going = advance(m.icount + 1, {}, true) != RUN_ENDED;
    }
    if (going) note_ran(m.pc, m.icount);
    gate.quiet = false;
    gate.replay = log;
    std::uint8_t* mem = m.mem;
    m = faulted.m;
    m.mem = mem;
    std::memcpy(m.mem, faulted.mem.data(), faulted.mem.size());
    gate.replay_next = faulted.replay_next;
    state = ended;
    status = ended_status;
}

// After a pause broke the wait of a system call in a stretch: the stretch again from its start,
// quietly, its calls served from what was kept, up to the instruction before the call, which
// was not made and will be made again.
void Session::put_back_before_call() {
    host::take_wait_break();
    const std::int64_t before_call = m.icount - 1;  // the engine counted the SYS
    const std::vector<CallRecord>* const log = gate.replay;
    const std::size_t next = gate.replay_next;
    gate.keep = nullptr;
    gate.replay = &stretch_calls;
    restore(stretch);
    gate.replay_next = 0;
    gate.quiet = true;
    const double pace = clock_hz;
    clock_hz = 0.0;  // what already ran is not paced again
    if (m.icount < before_call) advance(before_call, {}, true);
    clock_hz = pace;
    gate.quiet = false;
    gate.replay = log;
    gate.replay_next = next;
}

std::vector<u32> Session::break_addresses() const {
    std::vector<u32> stops;
    for (const Breakpoint& b : points)
        if (b.kind == Breakpoint::Break && b.enabled) stops.push_back(b.addr);
    return stops;
}

// A Ctrl-C came while the guest ran: it stops where it is, as if at a breakpoint.
bool Session::interrupted() {
    // A front end's pause (session_link.h) stops it quietly: the front end tells its client.
    if (session_interrupt.exchange(false)) {
        host::take_wait_break();
        last_stop = {SessionStop::Interrupted, 0, "", 0};
        return true;
    }
    if (!host::interrupt_requested()) return false;
    host::take_wait_break();
    std::printf("\nProgram received signal SIGINT, Interrupt.\n");
    last_stop = {SessionStop::Interrupted, 0, "", 0};
    return true;
}

// Runs the guest towards `goal`, and shows where it stopped.
void Session::resume(Goal goal) {
    if (state != State::Stopped) {
        std::printf("The program is not being run.\n");
        return;
    }
    stopped_by = 0;
    const bool looks_between = std::any_of(points.begin(), points.end(), [](const auto& b) {
        return b.kind != Breakpoint::Break && b.enabled;
    });
    if (goal.kind == Goal::Line || goal.over_calls || looks_between || caught.number)
        return resume_stepwise(goal);

    std::vector<u32> stops = break_addresses();
    if (goal.kind == Goal::Return) stops.push_back(goal.ret_pc);
    std::sort(stops.begin(), stops.end());
    stops.erase(std::unique(stops.begin(), stops.end()), stops.end());
    const std::int64_t until =
        goal.kind == Goal::Steps
            ? m.icount + std::int64_t(std::min<std::uint64_t>(goal.steps, std::uint64_t(1) << 62))
            : INT64_MAX;
    std::int64_t length = FIRST_STRETCH;
    for (;;) {
        begin_stretch();
        // A wait broken by a pause can be undone only from a copy of the stretch's start.
        gate.breakable = stretch_kept && !opt.replaying;
        const std::int32_t why = advance(std::min(until, m.icount + length), stops, false);
        gate.breakable = false;
        gate.keep = nullptr;
        length = std::min(2 * length, LONGEST_STRETCH);
        if (why == RUN_ENDED) return;
        if (why == CALL_UNMADE) {
            put_back_before_call();
        } else if (why == STOPPED_AT) {
            if (goal.kind == Goal::Return && m.pc == goal.ret_pc && sp() >= goal.ret_sp) break;
            if (hit_breakpoint()) break;
        } else if (m.icount >= until) {
            break;
        }
        if (interrupted()) break;
    }
    stretch_kept = false;
    show_stop();
}

// The same one instruction at a time, looking between them: watchpoints, catchpoints, the
// source lines of step and next.
void Session::resume_stepwise(Goal goal) {
    stretch_kept = false;
    bool first = true;
    std::uint64_t done = 0;
    bool in_call = false;
    u32 call_ret = 0, call_sp = 0;
    for (;;) {
        if (!first && (stop_before() || interrupted())) break;
        first = false;
        const u32 pc = m.pc, sp_before = sp();
        const bool calls = goal.over_calls && !in_call && is_call_at(pc);
        u32 length = 0;
        if (calls) instruction(pc, &length);
        if (!step_once()) return;
        if (call_unmade) {
            // Back before the call, which is made again unless the pause stops the guest here.
            call_unmade = false;
            first = true;
            if (interrupted()) break;
            continue;
        }
        const bool returned = catch_return();
        if (stop_after() || returned) break;
        // next and nexti run over a call: its instructions count as the call's one.
        if (calls) {
            in_call = true;
            call_ret = pc + length;
            call_sp = sp_before;
        }
        if (in_call) {
            if (m.pc != call_ret || sp() < call_sp) continue;
            in_call = false;
        }
        if (goal.kind == Goal::Steps && ++done >= goal.steps) break;
        if (goal.kind == Goal::Return && m.pc == goal.ret_pc && sp() >= goal.ret_sp) break;
        if (goal.kind == Goal::Line && map.starts_line(m.pc) && !(map.line_at(m.pc) == goal.from))
            break;
    }
    show_stop();
}

// Whether `ret` is an address a call returns to: the instruction before it is a call.  The
// call's target, when the call names it, in `target` (else 0).
bool Session::returns_from_call(u32 ret, u32& target) const {
    target = 0;
    if (zr32()) {
        for (const u32 back : {8u, 4u}) {
            const u32 at = ret - back;  // wraps round below 0: guest_ok refuses it
            if (!guest_ok(m, at, back)) continue;
            const u32 w = load_u32(m.mem + at);
            if (isa::zr32_opcode(w) != isa::ZR32_CALL || isa::zr32_long(w) != (back == 8)) continue;
            if (isa::zr32_rs1(w) == 0 && isa::zr32_rs2(w) == 0)
                target = back == 8 ? load_u32(m.mem + at + 4) : isa::zr32_imm13(w);
            return true;
        }
        return false;
    }
    if (guest_ok(m, ret - 5, 5) && m.mem[ret - 5] == isa::VM32_CALL) {
        target = load_u32(m.mem + ret - 4);
        return true;
    }
    return guest_ok(m, ret - 1, 1) && m.mem[ret - 1] == isa::VM32_CALLI;
}

// Whether the routine entered at `start` reaches the pc without building a frame: no ENTER on
// the straight path from its first instruction to the pc.
bool Session::frameless_to_pc(u32 start) const {
    constexpr u32 MAX_ROUTINE_BYTES = 1u << 16;
    if (start > m.pc || m.pc - start > MAX_ROUTINE_BYTES) return false;
    for (u32 at = start; at < m.pc;) {
        if (is_enter_at(at)) return false;
        u32 length = 0;
        instruction(at, &length);
        if (length == 0) return false;
        at += length;
    }
    return true;
}

// The return addresses of the frames on the stack, innermost first, at most `limit` of them;
// in `above`, where the stack pointer will be once the innermost frame has returned.  Frames
// are the machines' shared layout (the saved frame pointer at fp, the return address above
// it); a routine before its ENTER, or one without a frame at all (a leaf that calls RET), has
// its return address on the stack below the caller's frame.  A word that is no call's return
// address ends the list: the outermost frame was built by code nobody called.
std::vector<u32> Session::frame_returns(std::size_t limit, u32* above) const {
    constexpr u32 MAX_WORDS_SEARCHED = 64;
    std::vector<u32> out;
    u32 target = 0;
    if (is_enter_at(m.pc)) {
        if (guest_ok(m, sp(), 4)) {
            out.push_back(load_u32(m.mem + sp()));
            if (above) *above = sp() + 4;
        }
    } else {
        // A leaf without a frame: the return address lies between sp and the caller's frame.
        const u32 end = fp() > sp() ? fp() : sp() + 4 * MAX_WORDS_SEARCHED;
        for (u32 at = sp(); at < end && at - sp() < 4 * MAX_WORDS_SEARCHED && guest_ok(m, at, 4);
             at += 4) {
            const u32 ret = load_u32(m.mem + at);
            if (returns_from_call(ret, target) && target && frameless_to_pc(target)) {
                out.push_back(ret);
                if (above) *above = at + 4;
                break;
            }
        }
    }
    for (u32 frame = fp(); out.size() < limit && frame != 0 && guest_ok(m, frame, 8);) {
        const u32 ret = load_u32(m.mem + frame + 4), caller = load_u32(m.mem + frame);
        if (!returns_from_call(ret, target)) break;
        if (out.empty() && above) *above = frame + 8;
        out.push_back(ret);
        if (caller <= frame) break;  // frames lie ever higher on a downward stack
        frame = caller;
    }
    if (out.size() > limit) out.resize(limit);
    return out;
}

bool Session::frame_return(u32& ret, u32& above) const {
    const std::vector<u32> frames = frame_returns(1, &above);
    if (frames.empty()) return false;
    ret = frames[0];
    return true;
}

void Session::backtrace(const std::string& arg) {
    if (state == State::NotStarted) return (void)std::printf("No stack.\n");
    u32 limit = MAX_FRAMES;
    std::string err;
    if (!trim(arg).empty() && !eval(arg, limit, err)) return (void)std::printf("%s\n", err.c_str());
    if (limit == 0) return;
    // #0 is the pc, so `limit` returns are one more than shown: whether more follow.
    const std::vector<u32> frames = frame_returns(limit, nullptr);
    std::printf("#0  %s\n", describe(m.pc).c_str());
    for (std::size_t i = 0; i + 1 < limit && i < frames.size(); ++i)
        std::printf("#%zu  %s\n", i + 1, describe(frames[i]).c_str());
    if (frames.size() + 1 > limit) std::printf("(More stack frames follow...)\n");
}

void Session::restore(const Snapshot& s) {
    std::uint8_t* mem = m.mem;
    m = s.m;
    m.mem = mem;
    std::memcpy(m.mem, s.mem.data(), s.mem.size());
    gate.replay_next = s.replay_next;
    state = State::Stopped;
    caught = {};  // a call caught at its entry is not under way at another moment
}

// The session for a front end (session_link.h).
std::atomic<bool> session_interrupt{false};

struct SessionLink {
    SessionOptions options;
    Session session;
    explicit SessionLink(const SessionOptions& o) : options(o), session(options) {}
};

SessionLink* open_session(const SessionOptions& options, std::string& error) {
    auto* link = new SessionLink(options);
    Session& s = link->session;
    const LoadError loaded = read_zre_file(options.program.c_str(), s.file);
    if (loaded != LoadError::None) {
        error = load_error_text(loaded, options.program.c_str(), 0);
        delete link;
        return nullptr;
    }
    for (const std::string& a : options.argv) s.arg_text.push_back(a);
    for (std::string& a : s.arg_text) s.args.push_back(a.data());
    const std::string map_path =
        options.map.empty() ? tools::with_extension(options.program, ".map") : options.map;
    if (!options.map.empty() || std::ifstream(map_path)) {
        error = read_map(map_path, s.map);
        for (const auto& [addr, name] : s.map.labels) s.names.emplace(addr, name);
    }
    if (!s.load()) {
        error = "cannot load " + options.program;
        delete link;
        return nullptr;
    }
    return link;
}

void close_session(SessionLink* link) {
    if (link && link->session.loaded)
        free_guest_memory(link->session.m.mem, link->session.m.mem_size);
    delete link;
}

bool session_command(SessionLink& link, const std::string& line) {
    link.session.last_stop = {SessionStop::Step, 0, ""};
    const bool go_on = link.session.command(line);
    std::fflush(stdout);
    return go_on;
}

SessionView session_view(SessionLink& link) {
    Session& s = link.session;
    return {&s.m,     &s.map,     s.state != State::NotStarted, s.state == State::Ended,
            s.status, s.last_stop};
}

void session_point_verdict(SessionLink& link,
                           std::function<bool(const Breakpoint&, bool backwards)> verdict) {
    link.session.front_end_stop = std::move(verdict);
}

bool session_eval(SessionLink& link, const std::string& text, std::uint32_t& value,
                  std::string& error) {
    return link.session.eval(text, value, error);
}

}  // namespace virari::dbg
