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

#include "virari/profile/debug_map.h"
#include "tools/common/tool_support.h"
#include "tools/dbg/gate.h"
#include "tools/dbg/session_link.h"
#include "tools/dbg/syscall_text.h"
#include "tools/dis/disassembler.h"
#include "virari/core/fault.h"
#include "virari/core/printable.h"
#include "virari/core/settings.h"
#include "virari/host/clock.h"
#include "virari/host/line_editor.h"
#include "virari/isa/vm32_isa.h"
#include "virari/isa/zr32_isa.h"
#include "virari/jit/engines.h"
#include "virari/loader/image.h"
#include "virari/loader/run_file.h"
#include "virari/loader/stats.h"
#include "virari/loader/zre.h"
#include "virari/sys/syscall.h"

namespace virari::dbg {

namespace {

using u32 = std::uint32_t;

constexpr std::size_t HISTORY_LENGTH = 16;  // instructions shown after a fault
constexpr int STACK_WORDS_SHOWN = 8;        // TUQ-VM32 info registers
constexpr int MAX_FRAMES = 64;
constexpr u32 MAX_WATCH_BYTES = 64;
constexpr std::size_t MAX_SNAPSHOTS = 32;
// A stretch run on the engine without a look: the first of a resume, and the longest.
constexpr std::int64_t FIRST_STRETCH = 1 << 16;
constexpr std::int64_t LONGEST_STRETCH = 1 << 24;
// The largest guest copied at the start of each stretch (a copy commits every page).
constexpr u32 MAX_STRETCH_COPY = 64u << 20;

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

enum class State { NotStarted, Stopped, Ended };

struct Breakpoint {
    int number;
    enum Kind { Break, Watch, Catch } kind;
    bool temporary = false;
    u32 addr = 0, length = 0;       // Break: the address; Watch: the range
    std::vector<std::uint8_t> old;  // Watch: the bytes as last seen
    int call = -1;                  // Catch: the call number, -1 for every call
    int hits = 0;
};

struct Display {
    int number;
    std::string command;  // an x command or an expression
};

// What a resumed guest runs towards.
struct Goal {
    enum Kind { Continue, Steps, Line, Return } kind = Continue;
    std::uint64_t steps = 0;     // Steps
    bool over_calls = false;     // Line: next rather than step
    SourceLine from{};           // Line: the line being left
    u32 ret_pc = 0, ret_sp = 0;  // Return: where the frame returns to, and the stack above it
};

// The guest at one moment, to re-execute from.
struct Snapshot {
    Machine m;
    std::vector<std::uint8_t> mem;
    std::size_t replay_next;
};

// One instruction that ran: the one at `pc`, as instruction number icount + 1.
struct Ran {
    std::int64_t icount;
    u32 pc;
};

// A catchpoint met at a call's entry, to be reported again when the call returns.
struct CaughtCall {
    int number = 0;  // 0: none
    u32 args[5] = {};
    int nargs = 0;
};

struct Session {
    const SessionOptions& opt;
    std::vector<std::uint8_t> file;
    std::vector<std::string> arg_text;
    std::vector<char*> args;
    DebugMap map;
    std::map<u32, std::string> names;  // labels for the disassembler

    Machine m{};
    bool loaded = false;
    State state = State::NotStarted;
    int status = 0;
    std::uint64_t start_tick = 0;
    std::array<Ran, HISTORY_LENGTH> history{};
    std::size_t history_count = 0;
    CaughtCall caught;

    // The stretch under way: the guest at its start and, in a live run, the system calls made
    // since (served again when the stretch is re-executed).
    Snapshot stretch{};
    bool stretch_kept = false;
    std::vector<CallRecord> stretch_calls;

    std::vector<Breakpoint> points;
    std::vector<Display> displays;
    int next_number = 1;
    int next_display = 1;
    int next_value = 1;

    std::vector<Snapshot> snapshots;
    std::uint64_t snapshot_interval = 4096;

    // x: what the last one used, for the next one without arguments.
    char x_format = 'x', x_unit = 'w';
    u32 x_next = 0;

    std::string last_command;
    SessionStop last_stop;  // for a front end (session_link.h)

    explicit Session(const SessionOptions& o) : opt(o) {}

    bool zr32() const { return m.target == TARGET_ZR32; }
    u32 sp() const { return zr32() ? m.regs[13] : m.sp; }
    u32 fp() const { return zr32() ? m.regs[12] : m.fp; }

    // ---------------------------------------------------------------------------------------
    // Loading and the guest's life

    bool load() {
        if (loaded) free_guest_memory(m.mem, m.mem_size);
        loaded = false;
        if (load_image(opt.program.c_str(), file, int(args.size()), args.data(), &m) != 0)
            return false;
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

    bool begin_run() {
        if (state != State::NotStarted && !load()) return false;
        start_ms = host::tick_ms();
        start_tick = host::tick_ms();
        state = State::Stopped;
        return true;
    }

    std::vector<std::uint8_t> bytes(u32 addr, u32 length) const {
        if (!guest_ok(m, addr, length)) return {};
        return {m.mem + addr, m.mem + addr + length};
    }

    void end_with(int run_status) {
        state = State::Ended;
        status = run_status;
        if (show_stats) print_run_stats(m, start_tick);
    }

    // ---------------------------------------------------------------------------------------
    // Showing things

    std::string symbol(u32 addr) const {
        const std::string s = map.symbol(addr);
        return s.empty() ? "" : " <" + s + ">";
    }

    std::string instruction(u32 addr, u32* length = nullptr) const {
        u32 n = 0;
        std::string text = tools::instruction_at(m.mem, m.mem_size, addr, zr32(), names, n);
        if (length) *length = n;
        return text;
    }

    // "   0x00001008 <main+8>:  LI      r1, 1", marked "=>" at the pc.
    void show_instruction(u32 addr, bool mark) const {
        std::printf("%s %s%s:  %s\n", mark ? "=>" : "  ", hex8(addr).c_str(), symbol(addr).c_str(),
                    instruction(addr).c_str());
    }

    void show_source(u32 addr) const {
        const SourceLine s = map.line_at(addr);
        if (s.file == 0) return;
        std::printf("   %s: %s\n", map.where(s).c_str(), map.source_text(s).c_str());
    }

    void show_where() {
        show_instruction(m.pc, true);
        show_source(m.pc);
    }

    void show_displays() {
        for (const Display& d : displays) {
            std::printf("%d: ", d.number);
            if (d.command.rfind("x/", 0) == 0 || d.command == "x") {
                std::printf("%s\n", d.command.c_str());
                examine(d.command.substr(1), false);
            } else {
                u32 v = 0;
                std::string err;
                if (eval(d.command, v, err))
                    std::printf("%s = %s (%d)\n", d.command.c_str(), hex8(v).c_str(),
                                std::int32_t(v));
                else
                    std::printf("%s: %s\n", d.command.c_str(), err.c_str());
            }
        }
    }

    void show_stop() {
        show_where();
        show_displays();
    }

    void info_registers() {
        if (zr32()) {
            for (int i = 0; i < 16; ++i)
                std::printf("r%-5d %s  %d\n", i, hex8(m.regs[i]).c_str(), std::int32_t(m.regs[i]));
            std::printf("pc     %s%s\n", hex8(m.pc).c_str(), symbol(m.pc).c_str());
            std::printf("icount %lld\ncycles %llu\n", static_cast<long long>(m.icount),
                        static_cast<unsigned long long>(m.cycles));
            return;
        }
        std::printf("pc     %s%s\n", hex8(m.pc).c_str(), symbol(m.pc).c_str());
        std::printf("sp     %s\nfp     %s\nacc    %s  %d\n", hex8(m.sp).c_str(), hex8(m.fp).c_str(),
                    hex8(m.acc).c_str(), std::int32_t(m.acc));
        std::printf("icount %lld\n", static_cast<long long>(m.icount));
        for (int i = 0; i < STACK_WORDS_SHOWN; ++i) {
            const u32 a = m.sp + 4 * u32(i);
            if (!guest_ok(m, a, 4)) break;
            const u32 v = load_u32(m.mem + a);
            std::printf("sp+%-3d %s  %d\n", 4 * i, hex8(v).c_str(), std::int32_t(v));
        }
    }

    void note_ran(u32 pc, std::int64_t icount) {
        history[history_count++ % HISTORY_LENGTH] = {icount, pc};
    }

    // The instructions that ran last, as far as the ring holds them one after another.
    void show_history() {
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

    // ---------------------------------------------------------------------------------------
    // Expressions: registers ($pc, $sp, $fp, $acc, $r0..$r15), numbers, labels, FILE:LINE and
    // sums and differences of them.

    bool term(const std::string& t, u32& v, std::string& err) const {
        if (t.empty()) return err = "missing value", false;
        if (parse_number(t, v)) return true;
        if (t[0] == '$') {
            const std::string r = t.substr(1);
            if (r == "pc") return v = m.pc, true;
            if (r == "sp") return v = sp(), true;
            if (r == "fp") return v = fp(), true;
            if (r == "acc" && !zr32()) return v = m.acc, true;
            if (zr32() && r.size() >= 2 && r[0] == 'r') {
                u32 n = 0;
                if (parse_number(r.substr(1), n) && n < 16) return v = m.regs[n], true;
            }
            return err = "no register " + t, false;
        }
        if (auto it = map.by_name.find(t); it != map.by_name.end()) return v = it->second, true;
        if (const std::size_t colon = t.rfind(':'); colon != std::string::npos) {
            u32 line = 0;
            if (parse_number(t.substr(colon + 1), line) &&
                map.address_of(t.substr(0, colon), int(line), v))
                return true;
            return err = "no code at " + t, false;
        }
        return err = map.empty() ? "no symbol \"" + t + "\" (the program has no map)"
                                 : "no symbol \"" + t + "\"",
               false;
    }

    bool eval(std::string text, u32& v, std::string& err) const {
        text = trim(text);
        if (!text.empty() && text[0] == '*') text = trim(text.substr(1));
        // Left to right: term (+|- term)*
        std::size_t at = 0;
        u32 total = 0;
        char op = '+';
        while (true) {
            std::size_t next = text.find_first_of("+-", at + 1);
            if (at == 0 && !text.empty() && text[0] == '-') next = text.find_first_of("+-", 1);
            const std::string t =
                trim(text.substr(at, next == std::string::npos ? std::string::npos : next - at));
            u32 value = 0;
            if (!term(t, value, err)) return false;
            total = op == '+' ? total + value : total - value;
            if (next == std::string::npos) break;
            op = text[next];
            at = next + 1;
        }
        v = total;
        return true;
    }

    // A place to break: *EXPR, an address, a label, FILE:LINE, or a LINE of the current file.
    bool location(const std::string& text, u32& addr, std::string& err) const {
        const std::string t = trim(text);
        if (t.empty()) return addr = m.pc, true;
        if (!t.empty() && std::all_of(t.begin(), t.end(), [](char c) { return std::isdigit(c); })) {
            SourceLine here = map.line_at(m.pc);
            if (here.file == 0 && map.files.size() > 1) here.file = 1;
            if (here.file == 0) return err = "no line information; use *ADDRESS", false;
            if (map.address_of(map.files[std::size_t(here.file)], std::atoi(t.c_str()), addr))
                return true;
            return err = "no code at line " + t, false;
        }
        return eval(t, addr, err);
    }

    std::string describe(u32 addr) const {
        const SourceLine s = map.line_at(addr);
        std::string d = hex8(addr) + symbol(addr);
        if (s.file) d += " " + map.where(s);
        return d;
    }

    // ---------------------------------------------------------------------------------------
    // Running

    bool is_call_at(u32 pc) const {
        if (zr32()) {
            if (!guest_ok(m, pc, 4)) return false;
            return isa::zr32_opcode(load_u32(m.mem + pc)) == isa::ZR32_CALL;
        }
        if (!guest_ok(m, pc, 1)) return false;
        return m.mem[pc] == isa::VM32_CALL || m.mem[pc] == isa::VM32_CALLI;
    }

    bool is_enter_at(u32 pc) const {
        if (zr32())
            return guest_ok(m, pc, 4) && isa::zr32_opcode(load_u32(m.mem + pc)) == isa::ZR32_ENTER;
        return guest_ok(m, pc, 1) && m.mem[pc] == isa::VM32_ENTER;
    }

    // The argument vector of the SYS at pc, as the engine would gather it; false when it is
    // no system call or would fault before reaching the gate.
    bool syscall_at(u32 pc, u32 a[5], int& nargs) const {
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

    // A breakpoint at the pc: counted and announced (a temporary one goes).
    bool hit_breakpoint() {
        for (std::size_t i = 0; i < points.size(); ++i) {
            Breakpoint& b = points[i];
            if (b.kind != Breakpoint::Break || b.addr != m.pc) continue;
            ++b.hits;
            last_stop = {SessionStop::Breakpoint, b.number, ""};
            std::printf("\n%s %d, %s\n", b.temporary ? "Temporary breakpoint" : "Breakpoint",
                        b.number, describe(m.pc).c_str());
            if (b.temporary) points.erase(points.begin() + std::ptrdiff_t(i));
            return true;
        }
        return false;
    }

    // Stops before the instruction at the pc when a breakpoint or catchpoint says so.  A
    // catchpoint stops again when its call returns (catch_return).
    bool stop_before() {
        if (hit_breakpoint()) return true;
        u32 a[5];
        int nargs = 0;
        if (!syscall_at(m.pc, a, nargs)) return false;
        for (Breakpoint& b : points) {
            if (b.kind != Breakpoint::Catch || (b.call >= 0 && u32(b.call) != a[0])) continue;
            ++b.hits;
            std::printf("\nCatchpoint %d (call to %s)\n", b.number,
                        call_text(m, a, nargs, false, 0).c_str());
            caught.number = b.number;
            last_stop = {SessionStop::Catchpoint, b.number,
                         "call to " + call_text(m, a, nargs, false, 0)};
            std::memcpy(caught.args, a, sizeof a);
            caught.nargs = nargs;
            return true;
        }
        return false;
    }

    // After the call caught at its entry has run: the catchpoint again, with the result (r1, or
    // the word the stack machine pushed).
    bool catch_return() {
        if (caught.number == 0) return false;
        const CaughtCall c = caught;
        caught = {};
        last_stop = {SessionStop::Catchpoint, c.number,
                     std::string("returned from ") + syscall_name(c.args[0])};
        const u32 result = zr32() ? m.regs[1] : guest_ok(m, m.sp, 4) ? load_u32(m.mem + m.sp) : 0;
        std::printf("\nCatchpoint %d (returned from %s = %s)\n", c.number,
                    call_text(m, c.args, c.nargs, true, std::int32_t(result)).c_str(),
                    result_text(c.args[0], std::int32_t(result)).c_str());
        return true;
    }

    // Stops after an instruction that changed a watched range.
    bool stop_after() {
        bool stop = false;
        for (Breakpoint& b : points) {
            if (b.kind != Breakpoint::Watch) continue;
            std::vector<std::uint8_t> now = bytes(b.addr, b.length);
            if (now == b.old) continue;
            ++b.hits;
            std::printf("\nWatchpoint %d: %s,%u\nOld value = %s\nNew value = %s\n", b.number,
                        hex8(b.addr).c_str(), b.length, value_text(b.old).c_str(),
                        value_text(now).c_str());
            b.old = std::move(now);
            last_stop = {SessionStop::Watchpoint, b.number, hex8(b.addr) + " changed"};
            stop = true;
        }
        return stop;
    }

    static std::string value_text(const std::vector<std::uint8_t>& v) {
        if (v.size() == 4) return hex8(load_u32(v.data()));
        std::string s;
        for (std::uint8_t c : v) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "%s%02X", s.empty() ? "" : " ", c);
            s += buf;
        }
        return s;
    }

    Snapshot snapshot() const { return {m, {m.mem, m.mem + m.mem_size}, gate.replay_next}; }

    void take_snapshot() {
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
    std::int32_t advance(std::int64_t until, const std::vector<u32>& stops, bool quiet) {
        RunControl control{};
        control.stop_icount = until;
        control.stops = stops.data();
        control.stop_count = u32(stops.size());
        m.control = &control;
        gate.exited = false;
        const int run_status = zr32() ? run_zr32_engine(&m) : run_vm32_engine(&m);
        m.control = nullptr;
        if (gate.diverged) {
            std::printf("\nvirari-dbg: the replay left the recorded path: %s\n",
                        gate.divergence.c_str());
            gate.diverged = false;
            last_stop = {SessionStop::Ended, 0, "the replay left the recorded path"};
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
            std::printf("\nProgram faulted: %s at %s\n", control.fault,
                        hex8(control.fault_at).c_str());
            show_instruction(control.fault_pc, true);
            show_source(control.fault_pc);
            info_registers();
            recall_history();
            show_history();
            // The engine's pc may lie past the instruction that faulted; the history, when it
            // reaches the fault, holds that instruction last.
            const Ran& last = history[(history_count + HISTORY_LENGTH - 1) % HISTORY_LENGTH];
            if (history_count && last.icount + 1 == m.icount) last_stop.fault_pc = last.pc;
        } else {
            std::printf("[program %s with status %d]\n", gate.exited ? "exited" : "halted",
                        run_status);
        }
        return RUN_ENDED;
    }

    // One instruction, kept in the history.  Returns false when the run has ended.
    bool step_once() {
        note_ran(m.pc, m.icount);
        if (opt.replaying) take_snapshot();
        return advance(m.icount + 1, {}, false) != RUN_ENDED;
    }

    // The start of a stretch: the guest copied (when it is small enough), and in a live run the
    // system calls kept from here on.
    void begin_stretch() {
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
    void recall_history() {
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

    // Runs the guest towards `goal`, and shows where it stopped.
    void resume(Goal goal) {
        if (state != State::Stopped) {
            std::printf("The program is not being run.\n");
            return;
        }
        const bool looks_between = std::any_of(points.begin(), points.end(), [](const auto& b) {
            return b.kind != Breakpoint::Break;
        });
        if (goal.kind == Goal::Line || looks_between || caught.number) return resume_stepwise(goal);

        std::vector<u32> stops;
        for (const Breakpoint& b : points) stops.push_back(b.addr);
        if (goal.kind == Goal::Return) stops.push_back(goal.ret_pc);
        std::sort(stops.begin(), stops.end());
        stops.erase(std::unique(stops.begin(), stops.end()), stops.end());
        const std::int64_t until = goal.kind == Goal::Steps
                                       ? m.icount + std::int64_t(std::min<std::uint64_t>(
                                                        goal.steps, std::uint64_t(1) << 62))
                                       : INT64_MAX;
        std::int64_t length = FIRST_STRETCH;
        for (;;) {
            begin_stretch();
            const std::int32_t why = advance(std::min(until, m.icount + length), stops, false);
            gate.keep = nullptr;
            length = std::min(2 * length, LONGEST_STRETCH);
            if (why == RUN_ENDED) return;
            if (session_interrupt.exchange(false)) {
                last_stop = {SessionStop::Interrupted, 0, ""};
                break;
            }
            if (why == STOPPED_AT) {
                if (goal.kind == Goal::Return && m.pc == goal.ret_pc && sp() >= goal.ret_sp) break;
                if (hit_breakpoint()) break;
            } else if (m.icount >= until) {
                break;
            }
        }
        stretch_kept = false;
        show_stop();
    }

    // The same one instruction at a time, looking between them: watchpoints, catchpoints, the
    // source lines of step and next.
    void resume_stepwise(Goal goal) {
        stretch_kept = false;
        bool first = true;
        std::uint64_t done = 0;
        bool in_call = false;
        u32 call_ret = 0, call_sp = 0;
        for (;;) {
            if (!first && session_interrupt.exchange(false)) {
                last_stop = {SessionStop::Interrupted, 0, ""};
                break;
            }
            if (!first && stop_before()) break;
            first = false;
            const u32 pc = m.pc, sp_before = sp();
            const bool calls =
                goal.kind == Goal::Line && goal.over_calls && !in_call && is_call_at(pc);
            u32 length = 0;
            if (calls) instruction(pc, &length);
            if (!step_once()) return;
            const bool returned = catch_return();
            if (stop_after() || returned) break;
            if (goal.kind == Goal::Steps && ++done >= goal.steps) break;
            if (goal.kind == Goal::Return && m.pc == goal.ret_pc && sp() >= goal.ret_sp) break;
            if (goal.kind == Goal::Line) {
                if (calls) {
                    in_call = true;
                    call_ret = pc + length;
                    call_sp = sp_before;
                }
                if (in_call) {
                    if (m.pc != call_ret || sp() < call_sp) continue;
                    in_call = false;
                }
                if (map.starts_line(m.pc) && !(map.line_at(m.pc) == goal.from)) break;
            }
        }
        show_stop();
    }
    // Where the current frame returns to, from the machines' shared frame layout: the return
    // address above the saved frame pointer, or at the stack pointer before ENTER has run.
    bool frame_return(u32& ret, u32& above) const {
        if (is_enter_at(m.pc)) {
            if (!guest_ok(m, sp(), 4)) return false;
            ret = load_u32(m.mem + sp());
            above = sp() + 4;
            return true;
        }
        if (!guest_ok(m, fp(), 8)) return false;
        ret = load_u32(m.mem + fp() + 4);
        above = fp() + 8;
        return true;
    }

    void backtrace() {
        if (state == State::NotStarted) {
            std::printf("No stack.\n");
            return;
        }
        int n = 0;
        std::printf("#%d  %s\n", n++, describe(m.pc).c_str());
        u32 frame = fp();
        if (is_enter_at(m.pc) && guest_ok(m, sp(), 4))
            std::printf("#%d  %s\n", n++, describe(load_u32(m.mem + sp())).c_str());
        while (n < MAX_FRAMES && frame != 0 && guest_ok(m, frame, 8)) {
            const u32 ret = load_u32(m.mem + frame + 4), caller = load_u32(m.mem + frame);
            std::printf("#%d  %s\n", n++, describe(ret).c_str());
            if (caller <= frame) break;  // frames lie ever higher on a downward stack
            frame = caller;
        }
    }

    // ---------------------------------------------------------------------------------------
    // Reverse execution (replays only): back to a snapshot, then forward again, quietly.

    void restore(const Snapshot& s) {
        std::uint8_t* mem = m.mem;
        m = s.m;
        m.mem = mem;
        std::memcpy(m.mem, s.mem.data(), s.mem.size());
        gate.replay_next = s.replay_next;
        state = State::Stopped;
    }

    // The snapshot to re-execute from to reach the moment `icount` instructions had run.
    std::size_t snapshot_before(std::int64_t icount) const {
        std::size_t i = snapshots.size();
        while (i > 1 && snapshots[i - 1].m.icount > icount) --i;
        return i - 1;
    }

    void refresh_watches() {
        for (Breakpoint& b : points)
            if (b.kind == Breakpoint::Watch) b.old = bytes(b.addr, b.length);
    }

    // Re-executes, quietly, to the moment `icount` instructions had run.
    void travel_to(std::int64_t icount) {
        restore(snapshots[snapshot_before(icount)]);
        gate.quiet = true;
        if (m.icount < icount) advance(icount, {}, true);
        gate.quiet = false;
        refresh_watches();
    }

    bool can_reverse() {
        if (!opt.replaying) {
            std::printf("Reverse execution needs a replay (--replay LOG).\n");
            return false;
        }
        if (state == State::NotStarted || snapshots.empty()) {
            std::printf("The program is not being run.\n");
            return false;
        }
        return true;
    }

    void reverse_stepi(std::uint64_t n) {
        if (!can_reverse()) return;
        const std::int64_t target =
            m.icount - std::int64_t(std::min<std::uint64_t>(n, std::uint64_t(m.icount)));
        travel_to(target);
        if (target == 0) std::printf("\nNo more reverse-execution history.\n");
        show_stop();
    }

    // Back to the last time a breakpoint was reached before now: each stretch between two
    // snapshots is searched, the latest first, by running it again with the breakpoints as stops.
    void reverse_continue() {
        if (!can_reverse()) return;
        const std::int64_t now = m.icount;
        std::vector<u32> stops;
        for (const Breakpoint& b : points)
            if (b.kind == Breakpoint::Break) stops.push_back(b.addr);
        std::sort(stops.begin(), stops.end());
        std::int64_t end = now;
        std::int64_t found = -1;
        gate.quiet = true;
        for (std::size_t i = snapshot_before(now - 1) + 1; i-- > 0 && found < 0;) {
            restore(snapshots[i]);
            const std::int64_t start = m.icount;
            RunControl here{};
            here.stops = stops.data();
            here.stop_count = u32(stops.size());
            if (start < end && stop_listed(here, m.pc)) found = start;
            while (m.icount < end && advance(end, stops, true) == STOPPED_AT)
                if (m.icount < end) found = m.icount;
            end = start;
        }
        gate.quiet = false;
        travel_to(std::max<std::int64_t>(found, 0));
        if (found < 0)
            std::printf("\nNo more reverse-execution history.\n");
        else
            hit_breakpoint();
        show_stop();
    }
    // ---------------------------------------------------------------------------------------
    // Commands

    // x/NFU ADDR: N units of U (b, h, w) bytes in format F (x, d, u, c), or N strings (s) or
    // instructions (i).
    void examine(const std::string& rest, bool remember) {
        std::string letters, where = trim(rest);
        if (!where.empty() && where[0] == '/') {
            const std::size_t space = where.find_first_of(" \t");
            letters = where.substr(1, space == std::string::npos ? std::string::npos : space - 1);
            where = space == std::string::npos ? "" : trim(where.substr(space));
        }
        u32 count = 1;
        char format = x_format, unit = x_unit;
        std::size_t i = 0;
        if (i < letters.size() && std::isdigit(static_cast<unsigned char>(letters[i]))) {
            count = u32(std::atoi(letters.c_str()));
            while (i < letters.size() && std::isdigit(static_cast<unsigned char>(letters[i]))) ++i;
        }
        for (; i < letters.size(); ++i) {
            const char c = letters[i];
            if (std::strchr("xduc si", c))
                format = c;
            else if (std::strchr("bhw", c))
                unit = c;
            else
                return (void)std::printf("Bad format letter '%c'.\n", c);
        }
        u32 addr = x_next;
        std::string err;
        if (!where.empty() && !eval(where, addr, err))
            return (void)std::printf("%s\n", err.c_str());
        if (format == 'c') unit = 'b';
        if (format == 'i') {
            for (u32 k = 0; k < count; ++k) {
                u32 length = 0;
                instruction(addr, &length);
                show_instruction(addr, addr == m.pc && state == State::Stopped);
                addr += length;
            }
        } else if (format == 's') {
            for (u32 k = 0; k < count; ++k) {
                if (!guest_ok(m, addr, 1)) {
                    std::printf("%s: cannot read guest memory\n", hex8(addr).c_str());
                    break;
                }
                std::size_t n = 0;
                while (addr + n < m.mem_size && m.mem[addr + n] != 0) ++n;
                std::printf("%s%s:  %s\n", hex8(addr).c_str(), symbol(addr).c_str(),
                            quoted(m.mem + addr, n, 200).c_str());
                addr += u32(n + 1);
            }
        } else {
            const u32 size = unit == 'b' ? 1 : unit == 'h' ? 2 : 4;
            const u32 per_line = size == 4 ? 4 : 8;
            for (u32 k = 0; k < count; ++k) {
                const u32 a = addr + k * size;
                if (k % per_line == 0)
                    std::printf("%s%s%s:", k ? "\n" : "", hex8(a).c_str(), symbol(a).c_str());
                if (!guest_ok(m, a, size)) {
                    std::printf("  (cannot read guest memory)");
                    count = k;
                    break;
                }
                const u32 v = size == 1   ? m.mem[a]
                              : size == 2 ? load_u16(m.mem + a)
                                          : load_u32(m.mem + a);
                const int digits = int(size * 2);
                if (format == 'x')
                    std::printf("  0x%0*X", digits, v);
                else if (format == 'u')
                    std::printf("  %u", v);
                else if (format == 'c')
                    std::printf("  %s", quoted(m.mem + a, 1, 1).c_str());
                else  // d: signed in the unit's width
                    std::printf("  %d", size == 1   ? int(std::int8_t(v))
                                        : size == 2 ? int(std::int16_t(v))
                                                    : int(std::int32_t(v)));
            }
            std::printf("\n");
            addr += count * size;
        }
        if (remember) {
            x_format = format, x_unit = unit;
            x_next = addr;
        }
    }

    void disassemble(const std::string& rest) {
        u32 from = m.pc, to = 0;
        std::string err;
        const std::string arg = trim(rest);
        if (arg.empty()) {
            u32 start = 0, end = 0;
            if (map.label_range(m.pc, start, end)) {
                from = start;
                to = end;
            }
        } else {
            const std::size_t comma = arg.find(',');
            if (!eval(arg.substr(0, comma), from, err))
                return (void)std::printf("%s\n", err.c_str());
            if (comma != std::string::npos) {
                std::string second = trim(arg.substr(comma + 1));
                const bool relative = !second.empty() && second[0] == '+';
                if (!eval(relative ? second.substr(1) : second, to, err))
                    return (void)std::printf("%s\n", err.c_str());
                if (relative) to += from;
            } else {
                u32 start = 0, end = 0;
                if (map.label_range(from, start, end)) from = start, to = end;
            }
        }
        constexpr int MAX_LINES = 64, DEFAULT_LINES = 8;
        std::printf("Dump of code from %s:\n", describe(from).c_str());
        u32 addr = from;
        for (int n = 0; n < (to ? MAX_LINES : DEFAULT_LINES) && (!to || addr < to); ++n) {
            if (const auto it = map.lines.find(addr); it != map.lines.end())
                std::printf("%s: %s\n", map.where(it->second).c_str(),
                            map.source_text(it->second).c_str());
            u32 length = 0;
            instruction(addr, &length);
            show_instruction(addr, addr == m.pc && state == State::Stopped);
            addr += length;
        }
        std::printf("End of dump.\n");
    }

    void add_point(Breakpoint b) {
        b.number = next_number++;
        points.push_back(std::move(b));
    }

    void cmd_break(const std::string& arg, bool temporary) {
        u32 addr = 0;
        std::string err;
        if (!location(arg, addr, err)) return (void)std::printf("%s\n", err.c_str());
        Breakpoint b{};
        b.kind = Breakpoint::Break;
        b.temporary = temporary;
        b.addr = addr;
        add_point(b);
        std::printf("%s %d at %s\n", temporary ? "Temporary breakpoint" : "Breakpoint",
                    points.back().number, describe(addr).c_str());
    }

    void cmd_watch(const std::string& arg) {
        const std::size_t comma = arg.find(',');
        u32 addr = 0, length = 4;
        std::string err;
        if (!eval(arg.substr(0, comma), addr, err)) return (void)std::printf("%s\n", err.c_str());
        if (comma != std::string::npos && !eval(arg.substr(comma + 1), length, err))
            return (void)std::printf("%s\n", err.c_str());
        if (length == 0 || length > MAX_WATCH_BYTES)
            return (void)std::printf("A watchpoint covers 1 to %u bytes.\n", MAX_WATCH_BYTES);
        if (!guest_ok(m, addr, length))
            return (void)std::printf("Cannot watch %s: outside guest memory.\n",
                                     hex8(addr).c_str());
        Breakpoint b{};
        b.kind = Breakpoint::Watch;
        b.addr = addr;
        b.length = length;
        b.old = bytes(addr, length);
        add_point(b);
        std::printf("Watchpoint %d: %s,%u\n", points.back().number, hex8(addr).c_str(), length);
    }

    void cmd_catch(const std::string& arg) {
        std::istringstream words(arg);
        std::string word;
        if (!(words >> word) || word != "syscall")
            return (void)std::printf("Usage: catch syscall [NAME|NUMBER]...\n");
        std::vector<int> calls;
        while (words >> word) {
            const int n = syscall_number(word);
            if (n < 0) return (void)std::printf("Unknown system call '%s'.\n", word.c_str());
            calls.push_back(n);
        }
        if (calls.empty()) calls.push_back(-1);
        for (int call : calls) {
            Breakpoint b{};
            b.kind = Breakpoint::Catch;
            b.call = call;
            add_point(b);
            std::printf("Catchpoint %d (%s)\n", points.back().number,
                        call < 0 ? "any system call" : syscall_name(u32(call)));
        }
    }

    void cmd_delete(const std::string& arg) {
        std::istringstream words(arg);
        std::string word;
        bool any = false;
        while (words >> word) {
            any = true;
            const int n = std::atoi(word.c_str());
            const auto it = std::find_if(points.begin(), points.end(),
                                         [&](const Breakpoint& b) { return b.number == n; });
            if (it == points.end())
                std::printf("No breakpoint number %s.\n", word.c_str());
            else
                points.erase(it);
        }
        if (!any) points.clear();
    }

    void info_breakpoints() {
        if (points.empty()) return (void)std::printf("No breakpoints or watchpoints.\n");
        std::printf("Num  Type        Disp  What\n");
        for (const Breakpoint& b : points) {
            std::string what;
            const char* type = "breakpoint";
            if (b.kind == Breakpoint::Break) {
                what = describe(b.addr);
            } else if (b.kind == Breakpoint::Watch) {
                type = "watchpoint";
                what = hex8(b.addr) + "," + std::to_string(b.length);
            } else {
                type = "catchpoint";
                what = b.call < 0 ? "any system call" : syscall_name(u32(b.call));
            }
            std::printf("%-4d %-11s %-5s %s\n", b.number, type, b.temporary ? "del" : "keep",
                        what.c_str());
            if (b.hits) std::printf("     hit %d time%s\n", b.hits, b.hits == 1 ? "" : "s");
        }
    }

    void cmd_display(const std::string& arg) {
        const std::string what = trim(arg);
        if (what.empty()) return show_displays();
        Display d{next_display++, what[0] == '/' ? "x" + what : what};
        displays.push_back(d);
        if (state == State::Stopped) {
            const std::vector<Display> all = std::move(displays);
            displays = {d};
            show_displays();
            displays = all;
        }
    }

    void cmd_undisplay(const std::string& arg) {
        if (trim(arg).empty()) return displays.clear();
        const int n = std::atoi(arg.c_str());
        std::erase_if(displays, [&](const Display& d) { return d.number == n; });
    }

    void cmd_print(const std::string& arg) {
        u32 v = 0;
        std::string err;
        if (!eval(arg, v, err)) return (void)std::printf("%s\n", err.c_str());
        std::printf("$%d = %s (%d)\n", next_value++, hex8(v).c_str(), std::int32_t(v));
    }

    void cmd_finish() {
        if (state != State::Stopped) return (void)std::printf("The program is not being run.\n");
        Goal g;
        g.kind = Goal::Return;
        if (!frame_return(g.ret_pc, g.ret_sp))
            return (void)std::printf("\"finish\" not meaningful in the outermost frame.\n");
        std::printf("Run till exit from %s\n", describe(m.pc).c_str());
        resume(g);
    }

    void cmd_step(bool over) {
        if (state != State::Stopped) return (void)std::printf("The program is not being run.\n");
        Goal g;
        if (map.lines.empty()) {
            g.kind = Goal::Steps;  // no line information: one instruction
            g.steps = 1;
        } else {
            g.kind = Goal::Line;
            g.over_calls = over;
            g.from = map.line_at(m.pc);
        }
        resume(g);
    }

    void cmd_run(bool stop_at_entry) {
        if (!begin_run()) return;
        if (stop_at_entry) return show_stop();
        Goal g;
        // The entry itself may hold a breakpoint: look before the first step.
        if (stop_before()) return show_stop();
        resume(g);
    }

    static std::uint64_t count_arg(const std::string& arg) {
        const std::string t = trim(arg);
        if (t.empty()) return 1;
        const long long n = std::atoll(t.c_str());
        return n > 0 ? std::uint64_t(n) : 1;
    }

    void help() {
        std::printf(
            "Commands:\n"
            "  run (r), start              start the program (again); start stops at the entry\n"
            "  continue (c)                run until a breakpoint, a watchpoint or the end\n"
            "  stepi (si) [N]              N instructions\n"
            "  step (s), next (n)          one source line; next runs over calls\n"
            "  finish (fin)                until the current frame returns\n"
            "  break (b), tbreak LOCATION  *ADDRESS, LABEL, FILE:LINE or LINE\n"
            "  watch ADDRESS[,LENGTH]      stop after the guest changes these bytes\n"
            "  catch syscall [NAME]...     stop at these system calls and their return\n"
            "  delete (d) [N]...           delete breakpoints (all without N)\n"
            "  info breakpoints (i b)      list breakpoints, watchpoints, catchpoints\n"
            "  info registers (i r)        the machine's registers and counts\n"
            "  info syscalls               the last system calls made\n"
            "  x/NFU ADDRESS               memory: F in x d u c s i, U in b h w\n"
            "  disassemble [FROM[,TO|+N]]  instructions, with labels and source lines\n"
            "  backtrace (bt)              the frames on the stack\n"
            "  display [EXPR|/FMT ADDR]    show at every stop; undisplay [N]\n"
            "  print (p) EXPR              $pc $sp $fp $acc $r0..$r15, numbers, labels\n"
            "  reverse-stepi (rsi) [N], reverse-continue (rc)   backwards, in a replay\n"
            "  quit (q)\n");
    }

    // Runs one command line; returns false at quit.
    bool command(const std::string& line) {
        std::string text = trim(line);
        if (text.empty() || text[0] == '#') return true;
        std::string name = text, arg;
        const std::size_t space = text.find_first_of(" \t/");
        if (space != std::string::npos) {
            name = text.substr(0, space);
            arg = text.substr(space);
            if (arg[0] != '/') arg = trim(arg);
        }
        auto is = [&](std::initializer_list<const char*> words) {
            for (const char* w : words)
                if (name == w) return true;
            return false;
        };
        if (is({"quit", "q"})) return false;
        const bool needs_memory = !is({"help", "h"});
        if (needs_memory && !loaded) {
            std::printf("No program loaded.\n");
            return true;
        }
        if (is({"run", "r"})) {
            cmd_run(false);
        } else if (is({"start"})) {
            cmd_run(true);
        } else if (is({"continue", "c", "cont"})) {
            resume(Goal{});
        } else if (is({"stepi", "si"})) {
            Goal g;
            g.kind = Goal::Steps;
            g.steps = count_arg(arg);
            resume(g);
        } else if (is({"step", "s"})) {
            cmd_step(false);
        } else if (is({"next", "n"})) {
            cmd_step(true);
        } else if (is({"finish", "fin"})) {
            cmd_finish();
        } else if (is({"break", "b", "br"})) {
            cmd_break(arg, false);
        } else if (is({"tbreak", "tb"})) {
            cmd_break(arg, true);
        } else if (is({"watch"})) {
            cmd_watch(arg);
        } else if (is({"catch"})) {
            cmd_catch(arg);
        } else if (is({"delete", "d"})) {
            cmd_delete(arg);
        } else if (is({"x"})) {
            examine(arg, true);
        } else if (is({"disassemble", "disas"})) {
            disassemble(arg);
        } else if (is({"backtrace", "bt", "where"})) {
            backtrace();
        } else if (is({"display"})) {
            cmd_display(arg);
        } else if (is({"undisplay"})) {
            cmd_undisplay(arg);
        } else if (is({"print", "p"})) {
            cmd_print(arg);
        } else if (is({"reverse-stepi", "rsi"})) {
            reverse_stepi(count_arg(arg));
        } else if (is({"reverse-continue", "rc"})) {
            reverse_continue();
        } else if (is({"help", "h"})) {
            help();
        } else if (is({"info", "i"})) {
            const std::string what = trim(arg);
            if (what == "registers" || what == "r" || what == "reg")
                info_registers();
            else if (what == "breakpoints" || what == "b" || what == "break" ||
                     what == "watchpoints")
                info_breakpoints();
            else if (what == "syscalls") {
                if (gate.recent.empty()) std::printf("No system calls yet.\n");
                for (const std::string& s : gate.recent) std::printf("%s\n", s.c_str());
            } else if (what == "display") {
                for (const Display& d : displays)
                    std::printf("%d: %s\n", d.number, d.command.c_str());
            } else {
                std::printf("Undefined info command: \"%s\".  Try \"help\".\n", what.c_str());
            }
        } else {
            std::printf("Undefined command: \"%s\".  Try \"help\".\n", name.c_str());
        }
        std::fflush(stdout);
        return true;
    }

    bool script(const std::string& path) {
        std::ifstream in(path);
        if (!in) {
            std::fprintf(stderr, "virari-dbg: cannot open %s\n", printable(path).c_str());
            return true;
        }
        std::string line;
        while (std::getline(in, line))
            if (!command(line)) return false;
        return true;
    }

    // Commands from standard input: edited at the prompt, with a history, at a terminal; read
    // as plain lines otherwise.
    void interactive() {
        const bool terminal = host::input_is_terminal();
        std::vector<std::string> history;
        std::string line;
        for (;;) {
            if (terminal ? !host::edit_line("(virari-dbg) ", history, line)
                         : !std::getline(std::cin, line))
                break;
            // An empty line repeats the last command, as at a terminal one expects.
            if (terminal && trim(line).empty()) {
                line = last_command;
            } else {
                last_command = line;
                if (terminal && (history.empty() || history.back() != line))
                    history.push_back(line);
            }
            if (!command(line)) break;
        }
    }
};

}  // namespace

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

bool session_eval(SessionLink& link, const std::string& text, std::uint32_t& value,
                  std::string& error) {
    return link.session.eval(text, value, error);
}

int run_session(const SessionOptions& options) {
    Session s(options);
    const LoadError error = read_zre_file(options.program.c_str(), s.file);
    if (error != LoadError::None) {
        if (error != LoadError::Silent)
            std::fprintf(stderr, "virari: %s\n",
                         load_error_text(error, options.program.c_str(), 0).c_str());
        return 1;
    }
    for (const std::string& a : options.argv) s.arg_text.push_back(a);
    for (std::string& a : s.arg_text) s.args.push_back(a.data());
    s.args.push_back(nullptr);
    s.args.pop_back();

    const std::string map_path =
        options.map.empty() ? tools::with_extension(options.program, ".map") : options.map;
    if (!options.map.empty() || std::ifstream(map_path)) {
        const std::string why = read_map(map_path, s.map);
        if (!why.empty()) std::fprintf(stderr, "virari-dbg: %s\n", why.c_str());
        for (const auto& [addr, name] : s.map.labels) s.names.emplace(addr, name);
    }
    if (!s.load()) return 1;

    bool go_on = true;
    for (const std::string& sc : options.scripts) {
        go_on = sc.rfind("-ex ", 0) == 0 ? s.command(sc.substr(4)) : s.script(sc);
        if (!go_on) break;
    }
    if (options.scripts.empty()) s.interactive();
    if (s.loaded) free_guest_memory(s.m.mem, s.m.mem_size);
    return s.state == State::Ended ? (s.status < 0 ? 1 : s.status) : 0;
}

}  // namespace virari::dbg
