// A profiled run on translated code (--profile, --coverage): the counts the blocks keep, and
// how they become the same profile the steppers give (virari/profile/run.h).
//
// Translated code counts blocks, not instructions.  When profiling, a front end compiles each
// block as a straight run (no branch kept inside it: every instruction of a block that ran to
// its end ran once), and a block starts by adding one to its counter; a ZR-32 block that ends in
// a conditional branch also counts the times it was not taken (a taken one costs a cycle more).
// The instructions' own counts are derived from the block counts when the blocks are thrown
// away or the run ends.  A block that leaves early (a fault, a write into translated code, an
// instruction left to the stepper) says where, and the run loop counts its first instructions
// there and then.
//
// Functions.  A profile keeps an instruction's counts per function (the call that made the frame
// on top of the stack), and a block may run under several (code reached by jumps from two
// functions).  Each counter belongs to one function: a block that starts under another first
// calls take_over(), which moves what the counter holds into the profile and gives it to the new
// one; between a call and a return, every block counted belongs to the function on top.
//
// Frames.  Calls and returns end blocks; translated code calls back at each (the call or return
// already counted), and the instructions since the last call or return, the difference of the
// machine's counters, go to the frame on top, as the frame's own costs.  Its instructions'
// addresses get theirs later, under one frame of the function; Profile::self_adjust takes back
// from that frame what the addresses gave it, so that every frame's own costs, every
// function's address costs and the totals all come out as the steppers count them.
//
// Self-modifying code: a block translated anew is a new counted block, its counters apart from
// those of the code it replaces; all are turned into counts when the translation is thrown away.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "virari/core/machine.h"
#include "virari/profile/collector.h"

namespace virari::jit {

constexpr std::uint32_t NO_OWNER = 0xFFFFFFFFu;
constexpr std::uint32_t NO_BLOCK = 0xFFFFFFFFu;

// What translated code touches of one block, at fixed offsets.
struct BlockCounter {
    std::uint64_t runs;       // entries past the block's checks
    std::uint64_t not_taken;  // ZR-32: the block's closing conditional branch fell through
    std::uint32_t owner;      // the function id counted for, NO_OWNER before the first run
    std::uint32_t unused[3];
};
constexpr std::int32_t COUNTER_RUNS = 0;
constexpr std::int32_t COUNTER_NOT_TAKEN = 8;
constexpr std::int32_t COUNTER_OWNER = 16;
static_assert(sizeof(BlockCounter) == 32 && offsetof(BlockCounter, owner) == COUNTER_OWNER);

struct CountedInsn {
    std::uint32_t pc;
    std::uint32_t cycles;  // on every run of the block (a branch that ends it: not taken)
    bool call;             // a CALL: a write into translated code it made ends the block
};

struct CountedBlock {
    std::uint32_t first_insn;    // into ProfileCounts::insns
    std::uint32_t insn_count;
    std::uint32_t rep_frame;     // a frame of the owner function
    bool closing_conditional;    // ends in a conditional branch, its taken way a cycle more
    bool committed;
};

struct ProfileCounts {
    profile::Profile* p;
    // The machine's counters when its instructions were last given to a frame.
    std::uint64_t synced_icount, synced_cycles;
    std::vector<CountedBlock> blocks;  // by counter index, since the last throw-away
    std::vector<CountedInsn> insns;
    std::vector<BlockCounter> counters;  // never reallocated: translated code holds addresses
};

// ---- the run ----
// A profiled run starts on `m`: null when the run is not profiled.
ProfileCounts* profile_begin(Machine& m);
// The run ended with the machine's counters at these: every count given to the profile, the
// run left, the record given back.
void profile_end(ProfileCounts* c, std::uint64_t icount, std::uint64_t cycles);
// The instructions run since the last time, to the frame on top.
void profile_sync(ProfileCounts& c, std::uint64_t icount, std::uint64_t cycles);
// The function id translated code compares block owners with: the top frame's.
std::uint32_t profile_function(const ProfileCounts& c);

// ---- calls and returns made by translated code (their instruction counted already) ----
void profile_call(ProfileCounts& c, std::uint64_t icount, std::uint64_t cycles,
                  std::uint32_t site, std::uint32_t target);
void profile_return(ProfileCounts& c, std::uint64_t icount, std::uint64_t cycles);

// ---- blocks ----
// Whether another block may be counted before the translation is thrown away.
bool profile_room(const ProfileCounts& c);
// Starts the record of the block being compiled (a block compiled again starts it afresh);
// returns its counter's index.
std::uint32_t profile_open_block(ProfileCounts& c);
void profile_add_insn(ProfileCounts& c, std::uint32_t pc, std::uint32_t cycles, bool call,
                      bool closing_conditional);
void profile_commit_block(ProfileCounts& c);
// The host address of block `index`'s counter.
inline BlockCounter* profile_counter(ProfileCounts& c, std::uint32_t index) {
    return &c.counters[index];
}
// Block `index` starts under another function than its counter's (called by translated code).
void profile_take_over(ProfileCounts& c, std::uint32_t index);
// Block `index`, counted as run, left after its first `ran` instructions, the last of those
// costing the rest of `cycles` (the cycles of all of them).
void profile_left_early(ProfileCounts& c, std::uint32_t index, std::uint32_t ran,
                        std::uint32_t cycles);
// Whether instruction `ran` - 1 of block `index` is a CALL; if so `site` is its address.
bool profile_call_site(const ProfileCounts& c, std::uint32_t index, std::uint32_t ran,
                       std::uint32_t& site);
// Every block's counts into the profile, and the records emptied (the blocks are thrown away).
void profile_retire(ProfileCounts& c);

}  // namespace virari::jit
