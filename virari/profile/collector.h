// The profile of a run: every guest instruction executed, counted where it ran and under the
// chain of calls that led there.  The profiled engines (run.h) feed it one instruction at a
// time; the writers (writers.h) turn it into the files people's tools read.
//
// Two records are kept.  The call tree: a frame is one function of one program under one chain
// of calling functions (call sites merged, so that a function recursing from two places grows
// the tree by its depth, not by its paths), as folded stacks and the flame graph show it.  And
// the calls: per caller function, call site and callee, how often it was called and what the
// calls cost inclusively, measured from the call to its return, as callgrind's calls= records
// give it.  A function starts at the program's entry or at the target of a call; every
// instruction counts in the frame on top of the stack when it ran, whatever label it lies
// under.  A child program (SYS_SPAWN) runs under a frame named for it, pushed on the stack of
// the system call that started it, so that one profile covers the whole run.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "virari/core/machine.h"
#include "virari/profile/debug_map.h"

namespace virari::profile {

struct Cost {
    std::uint64_t instructions = 0;
    std::uint64_t cycles = 0;  // ZR-32 only; 0 for TUQ-VM32
};

inline void add(Cost& to, const Cost& c) {
    to.instructions += c.instructions;
    to.cycles += c.cycles;
}

// One program of the run, the top one or a child's, by its path: a program spawned twice is
// one program here.
struct Program {
    std::string path;  // as the run was given it
    std::int32_t target = 0;
    std::uint32_t code_end = 0;               // code lies in [GUEST_BASE, code_end); data follows
    DebugMap map;                             // empty when the program has none beside it
    std::vector<std::uint32_t> call_targets;  // calls whose target the instruction holds
};

constexpr std::uint32_t NO_FRAME = 0xFFFFFFFFu;

struct Frame {
    std::uint32_t parent = NO_FRAME;
    std::uint32_t program = 0;
    std::uint32_t function = 0;     // the function's first address (0 in a program frame)
    bool is_program = false;        // the frame a child program runs under
    std::uint64_t entered = 0;      // times a call reached it
    std::uint32_t function_id = 0;  // the same for every frame of one function
    // The frames called from here: (function, or program index for a program frame, and
    // whether it is one) and the frame's index.
    std::vector<std::pair<std::uint64_t, std::uint32_t>> children;
};

// The costs of every instruction address in every frame: an open-addressing table, because
// the hot path looks one up for each instruction run, with the places looked up last in front
// of it (a loop's instructions are found there without a probe).
struct CostTable {
    struct Slot {
        std::uint64_t key;  // frame << 32 | address; EMPTY_KEY when free
        Cost cost;
    };
    struct Recent {
        std::uint64_t key;
        Cost* cost;  // into slots; forgotten whenever the table grows
    };
    static constexpr std::uint64_t EMPTY_KEY = ~std::uint64_t{0};
    static constexpr std::size_t RECENT = 4096;
    std::vector<Slot> slots = std::vector<Slot>(1024, Slot{EMPTY_KEY, {}});
    std::size_t used = 0;
    std::vector<Recent> recent = std::vector<Recent>(RECENT, Recent{EMPTY_KEY, nullptr});
};

// The cost record of `addr` in `frame`, made on first use.
Cost& cost_at(CostTable& t, std::uint32_t frame, std::uint32_t addr);

inline Cost& recent_cost_at(CostTable& t, std::uint32_t frame, std::uint32_t addr) {
    const std::uint64_t key = std::uint64_t{frame} << 32 | addr;
    // Multiplied, so that 4-byte-aligned and byte-aligned code spread alike (wrapping).
    const std::uint32_t mixed = (addr * 0x9E3779B1u) ^ (frame * 0x85EBCA6Bu);
    CostTable::Recent& r = t.recent[(mixed >> 20) & (CostTable::RECENT - 1)];
    if (r.key != key) r = CostTable::Recent{key, &cost_at(t, frame, addr)};
    return *r.cost;
}

// A caller function, the address it called from and the callee function, each function
// named by its program and first address.
struct CallKey {
    std::uint32_t caller_program, caller, site, callee_program, callee;
    bool operator<(const CallKey& o) const {
        return std::tie(caller_program, caller, site, callee_program, callee) <
               std::tie(o.caller_program, o.caller, o.site, o.callee_program, o.callee);
    }
};
struct CallCost {
    std::uint64_t count = 0;
    Cost inclusive;  // from each call to its return (or to the end of the run)
};

// A frame on the stack, with the call that made it and the run's costs when it was made.
struct LiveFrame {
    std::uint32_t frame;
    std::uint32_t function_id;  // the frame's
    CallCost* call;             // nullptr for the top run's entry
    Cost at_call;
    // Whether the function was live already, further down: a recursive call, whose cost the
    // outermost call of the function counts (callgrind's readers add the calls= costs up, and
    // counting it at every depth would count it again at each).
    bool nested;
};

struct Profile {
    std::vector<Program> programs;
    std::vector<Frame> frames;
    CostTable costs;
    std::map<CallKey, CallCost> calls;
    Cost total;                          // of every instruction so far, children's included
    std::vector<LiveFrame> stack;        // innermost last
    std::vector<std::size_t> run_bases;  // per run in progress: its entry frame's stack depth
    std::uint32_t current_pc = 0;        // the instruction being executed (a SYS may spawn)
    std::uint32_t top = NO_FRAME;        // the frame on top of the stack
    // Functions numbered by program << 32 | first address, and how many live frames each has.
    std::map<std::uint64_t, std::uint32_t> function_ids;
    std::vector<std::uint32_t> live_frames;
    // The calls made from each frame so far, for the hot path: site, target, the callee's
    // frame, its function and the call record, by frame; and the calls made through the link
    // since its callee's Frame::entered and its record's count were last brought up to date
    // (when the top run ends: leave_run), which the hot path then need not touch.
    struct CallLink {
        std::uint32_t site, target, callee, function_id;
        CallCost* record;
        std::uint64_t pushes;
    };
    std::vector<std::vector<CallLink>> links;
    // Added to each frame's own costs, by frame index, wrapping: the translated engines count a
    // frame's instructions as they leave it and its instruction addresses later, apart
    // (jit/profile_counts.h), and take here from one what they give to the other.
    std::vector<Cost> self_adjust;
};

// The profile the engines feed, or nullptr when the run is not profiled.  Set once by the
// command line, before the top-level run.
extern Profile* active;

// A run starts on `m` (its pc at the entry): the entry function's frame is pushed, under a frame
// named for the program when it is a child run.  Reads the program's map (PATH less its
// extension, plus ".map") the first time the program runs.
void enter_run(Profile& p, const Machine& m);
// The run ended (HALT, exit, a fault): its frames come off the stack, their calls closed with
// what they cost until then.
void leave_run(Profile& p);

// `instructions` and `cycles` spent at `pc` in the frame on top of the stack.
inline void count(Profile& p, std::uint32_t pc, std::uint64_t instructions, std::uint64_t cycles) {
    Cost& c = recent_cost_at(p.costs, p.top, pc);
    c.instructions += instructions;
    c.cycles += cycles;
    p.total.instructions += instructions;
    p.total.cycles += cycles;
}

// Here, not out of line: a call and a return are the hot path of a profiled run on translated
// code, once for each guest call.
inline void push_counted(Profile& p, std::uint32_t frame, std::uint32_t function_id,
                         CallCost* made_by) {
    const bool nested = p.live_frames[function_id]++ != 0;
    p.stack.push_back(LiveFrame{frame, function_id, made_by, p.total, nested});
    p.top = frame;
}

inline void push(Profile& p, std::uint32_t frame, CallCost* made_by) {
    Frame& f = p.frames[frame];
    f.entered += 1;
    if (made_by) made_by->count += 1;
    push_counted(p, frame, f.function_id, made_by);
}

inline void pop(Profile& p) {
    const LiveFrame& live = p.stack.back();
    p.live_frames[live.function_id] -= 1;
    if (live.call && !live.nested) {
        live.call->inclusive.instructions += p.total.instructions - live.at_call.instructions;
        live.call->inclusive.cycles += p.total.cycles - live.at_call.cycles;
    }
    p.stack.pop_back();
    p.top = p.stack.empty() ? NO_FRAME : p.stack.back().frame;
}

// A call not made from this frame, site and target before: its frame and record made.
void call_first_time(Profile& p, std::uint32_t site, std::uint32_t target);

// A call made at `site` went to `target`: its frame goes on the stack.
inline void call(Profile& p, std::uint32_t site, std::uint32_t target) {
    for (Profile::CallLink& link : p.links[p.top]) {
        if (link.site == site && link.target == target) {
            link.pushes += 1;
            push_counted(p, link.callee, link.function_id, link.record);
            return;
        }
    }
    call_first_time(p, site, target);
}

// A return: the top frame comes off, never below the current run's entry function (a program
// may return more often than it called, and the profile must go on).
inline void return_from(Profile& p) {
    if (p.stack.size() > p.run_bases.back() + 1) pop(p);
}

// Each frame's own costs, by frame index.
std::vector<Cost> self_costs(const Profile& p);

// A function's name: its label in the program's map, the nearest label and an offset, or
// 0xADDRESS without one; a program frame is named for the program's path.
std::string function_name(const Profile& p, std::uint32_t program, std::uint32_t function);
std::string frame_name(const Profile& p, const Frame& f);

// Adds to program.call_targets the targets of the calls that hold their target, read from the
// statements the map places in the code loaded in `m` (lcov.cpp).
void find_call_targets(Program& program, const Machine& m);

// PATH with its extension (after the last '.' of the last path element) replaced by `ext`.
std::string with_extension(const std::string& path, const char* ext);

}  // namespace virari::profile
