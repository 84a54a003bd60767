// A debugging session: one guest program under the debugger's commands.  The Session record
// is the debugger's core (loading, running, stopping, stepping, reading registers and memory,
// evaluating expressions) shared by every front end; the command line is one of them.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tools/dbg/gate.h"
#include "virari/core/machine.h"
#include "virari/profile/debug_map.h"

namespace virari::dbg {

struct SessionOptions {
    std::string program;               // the ZRE file
    std::vector<std::string> argv;     // the guest's arguments, argv[0] the program path
    std::string map;                   // the map to read; "" for the one beside the program
    std::vector<std::string> scripts;  // -x FILE and -ex COMMAND in order; "-ex " prefixes commands
    bool replaying = false;            // the system calls come from a record log
    bool batch = false;                // -batch: no commands from standard input
};

// Runs the commands (the scripts, else standard input) and returns the process status: the
// guest's status when it ended, 0 otherwise, 1 when the program cannot be loaded.
int run_session(const SessionOptions& options);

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
// What advance returns, beside the engine's StopReasons, when a pause broke the wait of a system
// call: the call was not made, and the guest must be put back before it.
constexpr std::int32_t CALL_UNMADE = -1;

std::string hex8(u32 v);
std::string trim(const std::string& s);
bool parse_number(const std::string& t, u32& out);

enum class State { NotStarted, Stopped, Ended };

struct Breakpoint {
    int number;
    enum Kind { Break, Watch, Catch } kind;
    bool temporary = false;
    u32 addr = 0, length = 0;       // Break: the address; Watch: the range
    std::vector<std::uint8_t> old;  // Watch: the bytes as last seen
    int call = -1;                  // Catch: the call number, -1 for every call
    int hits = 0;
    bool enabled = true;
    std::string condition;              // Break: stop only where this is not zero
    int ignore = 0;                     // crossings still to pass without stopping
    std::vector<std::string> commands;  // run at each stop here (commands N ... end)
};

struct Display {
    int number;
    std::string command;  // an x command or an expression
};

// What a resumed guest runs towards.
struct Goal {
    enum Kind { Continue, Steps, Line, Return } kind = Continue;
    std::uint64_t steps = 0;     // Steps
    bool over_calls = false;     // Line, Steps: next or nexti, over calls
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

// One guest under the debugger.  A front end opens it (open), starts it (begin_run, or
// cmd_run), runs it towards a Goal (resume: continue, steps, a source line, a frame's return;
// reverse_stepi and reverse_continue in a replay), and reads it between runs: the registers
// (register_value, info_registers), memory (bytes), expressions (eval) and changes (assign),
// the frames (frame_returns), code (instruction, describe) and the breakpoints (points, with
// add_point; hit_breakpoint decides a stop).  What a run shows goes to standard output.
// Why the last command left the guest where it is, for a front end other than the command line
// (session_link.h).
struct SessionStop {
    enum Kind { None, Step, Breakpoint, Watchpoint, Catchpoint, Fault, Ended, Interrupted };
    Kind kind = None;
    int number = 0;    // Breakpoint, Watchpoint, Catchpoint: the point's number
    std::string text;  // Fault: the fault and its address; Catchpoint, Watchpoint: what happened
    std::uint32_t fault_pc = 0;  // Fault: the instruction that faulted (the pc may be past it)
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
    SourceLine list_next{};  // where list goes on without an argument

    std::string last_command;

    int stopped_by = 0;  // the breakpoint the guest last stopped at, whose commands are due
    std::vector<std::string> stop_commands;  // those commands
    std::uint64_t stops_shown = 0;           // stops shown so far: a command list ends at a resume
    int filling = 0;                         // commands N: the breakpoint whose list is being read
    std::vector<std::string> filled;
    bool silent_stop = false;  // the breakpoint's commands begin with "silent"
    bool in_point_commands = false;
    bool quit_asked = false;
    bool call_unmade = false;  // the last step_once met a call that a pause left unmade
    int source_depth = 0;
    SessionStop last_stop;  // for a front end (session_link.h)
    // A front end's own say at a breakpoint or watchpoint that would stop the guest (the debug
    // adapter's hit counts and log messages): false lets the crossing pass.  `backwards`: met
    // by a reverse run.
    std::function<bool(const Breakpoint&, bool backwards)> front_end_stop;

    explicit Session(const SessionOptions& o) : opt(o) {}

    bool zr32() const { return m.target == TARGET_ZR32; }
    u32 sp() const { return zr32() ? m.regs[13] : m.sp; }
    u32 fp() const { return zr32() ? m.regs[12] : m.fp; }

    Snapshot snapshot() const { return {m, {m.mem, m.mem + m.mem_size}, gate.replay_next}; }

    bool open();
    bool load();
    bool begin_run();
    std::vector<std::uint8_t> bytes(u32 addr, u32 length) const;
    void end_with(int run_status);
    std::string symbol(u32 addr) const;
    std::string instruction(u32 addr, u32* length = nullptr) const;
    void show_instruction(u32 addr, bool mark) const;
    void show_source(u32 addr) const;
    void show_where();
    void show_displays();
    void show_stop();
    void info_registers();
    void note_ran(u32 pc, std::int64_t icount);
    void show_history();
    // The value of register NAME ($ left off): pc, sp, fp, acc (TUQ-VM32), r0..r15 (ZR-32).
    bool register_value(const std::string& name, u32& v) const;
    bool eval(std::string text, u32& v, std::string& err) const;
    bool assign(const std::string& text, std::string& err);
    bool location(const std::string& text, u32& addr, std::string& err) const;
    std::string describe(u32 addr) const;
    bool is_call_at(u32 pc) const;
    bool is_enter_at(u32 pc) const;
    bool syscall_at(u32 pc, u32 a[5], int& nargs) const;
    bool hit_breakpoint();
    void announce_breakpoint(const Breakpoint& b);
    std::vector<u32> break_addresses() const;
    bool interrupted();
    bool stop_before();
    bool catch_return();
    bool stop_after();
    static std::string value_text(const std::vector<std::uint8_t>& v);
    void take_snapshot();
    std::int32_t advance(std::int64_t until, const std::vector<u32>& stops, bool quiet);
    bool step_once();
    void begin_stretch();
    void recall_history();
    void put_back_before_call();
    void resume(Goal goal);
    void resume_stepwise(Goal goal);
    bool frame_return(u32& ret, u32& above) const;
    void backtrace(const std::string& arg);
    bool returns_from_call(u32 ret, u32& target) const;
    bool frameless_to_pc(u32 start) const;
    std::vector<u32> frame_returns(std::size_t limit, u32* above) const;
    void restore(const Snapshot& s);
    std::size_t snapshot_before(std::int64_t icount) const;
    void refresh_watches();
    void travel_to(std::int64_t icount);
    bool can_reverse();
    void reverse_stepi(std::uint64_t n);
    void reverse_continue();
    struct Held {
        int number;   // a breakpoint whose condition held at a crossing
        bool tested;  // false: the condition could not be read there
    };
    std::vector<Held> conditions_holding() const;
    bool reverse_stops(const std::vector<Held>& held, int& number);
    void examine(const std::string& rest, bool remember);
    void disassemble(const std::string& rest);
    void add_point(Breakpoint b);
    void cmd_break(const std::string& arg, bool temporary);
    void cmd_watch(const std::string& arg);
    void cmd_catch(const std::string& arg);
    void cmd_delete(const std::string& arg);
    void cmd_enable(const std::string& arg, bool on);
    void cmd_condition(const std::string& arg);
    void cmd_ignore(const std::string& arg);
    void cmd_commands(const std::string& arg);
    void fill_commands(const std::string& line);
    bool numbered(const std::string& list, std::vector<Breakpoint*>& out);
    Breakpoint* one_point(const std::string& arg, std::string& rest);
    static std::size_t condition_start(const std::string& arg);
    bool condition_ok(const std::string& condition);
    void info_breakpoints();
    void cmd_display(const std::string& arg);
    void cmd_undisplay(const std::string& arg);
    void cmd_print(const std::string& arg);
    void cmd_list(const std::string& arg);
    void cmd_finish();
    void cmd_step(bool over);
    void cmd_run(bool stop_at_entry);
    static std::uint64_t count_arg(const std::string& arg);
    bool command(const std::string& line);
    bool execute(const std::string& line);
    bool run_point_commands();
    void cmd_set(const std::string& arg);
    std::vector<std::string> completions(const std::string& before) const;
    bool script(const std::string& path);
    void interactive();
};

}  // namespace virari::dbg
