// The profile of a run: every guest instruction executed, counted where it ran and under the
// chain of calls that led there.  The profiled engines (run.h) feed it one instruction at a
// time; the writers (writers.h) turn it into the files people's tools read.
//
// The record is a call tree.  A frame is one function of one program reached through one chain
// of calls: the same function called from two places has two frames, so that folded stacks and
// the flame graph keep the paths apart, while the callgrind writer adds them up by function.  A
// function starts at the program's entry or at the target of a call; every instruction counts
// in the frame on top of the stack when it ran, whatever label it lies under.  A child program
// (SYS_SPAWN) runs under a frame named for it, pushed on the stack of the system call that
// started it, so that one profile covers the whole run.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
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
    std::uint32_t function = 0;   // the function's first address (0 in a program frame)
    std::uint32_t call_site = 0;  // the address, in the parent's program, of the call or SYS
    bool is_program = false;      // the frame a child program runs under
    std::uint64_t entered = 0;    // times the call reached it
    std::unordered_map<std::uint32_t, Cost> self;  // by instruction address
    // The frames called from here, by (call site << 32 | function); programs by their index.
    std::vector<std::pair<std::uint64_t, std::uint32_t>> children;
};

struct Profile {
    std::vector<Program> programs;
    std::vector<Frame> frames;
    std::vector<std::uint32_t> stack;    // the live frames, innermost last
    std::vector<std::size_t> run_bases;  // per run in progress: its entry frame's stack depth
    std::uint32_t current_pc = 0;        // the instruction being executed (a SYS may spawn)
    // The frame on top of the stack and its per-address costs, kept at hand for the hot path.
    Frame* top = nullptr;
};

// The profile the engines feed, or nullptr when the run is not profiled.  Set once by the
// command line, before the top-level run.
extern Profile* active;

// A run starts on `m` (its pc at the entry): the entry function's frame is pushed, under a frame
// named for the program when it is a child run.  Reads the program's map (PATH less its
// extension, plus ".map") the first time the program runs.
void enter_run(Profile& p, const Machine& m);
// The run ended (HALT, exit, a fault): its frames come off the stack, whatever returns are
// left undone.
void leave_run(Profile& p);

// `instructions` and `cycles` spent at `pc` in the frame on top of the stack.
inline void count(Profile& p, std::uint32_t pc, std::uint64_t instructions, std::uint64_t cycles) {
    Cost& c = p.top->self[pc];
    c.instructions += instructions;
    c.cycles += cycles;
}

// A call made at `site` went to `target`: its frame goes on the stack.
void call(Profile& p, std::uint32_t site, std::uint32_t target);
// A return: the top frame comes off, never below the current run's entry function (a program
// may return more often than it called, and the profile must go on).
void return_from(Profile& p);

// Each frame's costs with those of every frame below it, by frame index.
std::vector<Cost> inclusive_costs(const Profile& p);
// All costs of the profile (what the statistics lines count, children's runs included).
Cost total_cost(const Profile& p);

// A function's name: its label in the program's map, the nearest label and an offset, or
// 0xADDRESS without one; a program frame is named for the program's path.
std::string frame_name(const Profile& p, const Frame& f);

// Adds to program.call_targets the targets of the calls that hold their target, read from the
// statements the map places in the code loaded in `m` (lcov.cpp).
void find_call_targets(Program& program, const Machine& m);

// PATH with its extension (after the last '.' of the last path element) replaced by `ext`.
std::string with_extension(const std::string& path, const char* ext);

}  // namespace virari::profile
