// A profiled run on translated code (--profile, --coverage): the counts the blocks keep, and
// how they become the same profile the steppers give (virari/profile/run.h).
//
// Translated code counts blocks, not instructions.  A block starts by adding one to its counter;
// a branch inside it that skips instructions (ZR-32's skips and selections) counts the times it
// skipped them; a ZR-32 block that ends in a conditional branch also counts the times it was not
// taken (a taken branch costs a cycle more).  The instructions' own counts are derived from
// these when the blocks are thrown away or the run ends.  A block that leaves early (a fault, a
// write into translated code, an instruction left to the stepper) says after how many of its
// instructions, and the run loop counts those as one more run of each.
//
// Functions.  A profile keeps an instruction's counts per function (the call that made the frame
// on top of the stack), and a block may run under several (code reached by jumps from two
// functions).  Each counter belongs to one function: a block that starts under another first
// calls take_over(), which moves what the counter holds into the profile and gives it to the new
// one; between a call and a return, every block counted belongs to the function on top.
//
// Frames.  Calls and returns end blocks; translated code calls back at each (the call or return
// already counted), or logs it for the profile to read in bulk (ProfileEvent, TUQ-VM32), and the
// instructions since the last call or return, the difference of the machine's counters, go to
// the frame on top, as the frame's own costs.  Its instructions'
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
    // The block's closing call, as last made: its target and the callee's function id (NO_OWNER
    // until a call went through the C++ side once), so that the next call to the same target
    // is only logged; and its address, set as the block is compiled.
    std::uint32_t call_target;
    std::uint32_t callee;
    std::uint32_t call_site;
};
constexpr std::int32_t COUNTER_RUNS = 0;
constexpr std::int32_t COUNTER_NOT_TAKEN = 8;
constexpr std::int32_t COUNTER_OWNER = 16;
constexpr std::int32_t COUNTER_CALL_TARGET = 20;
constexpr std::int32_t COUNTER_CALLEE = 24;
static_assert(sizeof(BlockCounter) == 32 && offsetof(BlockCounter, owner) == COUNTER_OWNER &&
              offsetof(BlockCounter, call_target) == COUNTER_CALL_TARGET &&
              offsetof(BlockCounter, callee) == COUNTER_CALLEE);

// A call or a return translated code made without calling back, logged for the profile to read
// in bulk (profile_drain): the machine's counters just after it (the call or return counted).
struct ProfileEvent {
    std::uint64_t icount;
    std::uint64_t cycles;  // ZR-32; TUQ-VM32 never writes it, and the log starts zeroed
    std::uint32_t block;   // the calling block's counter index, RETURN_EVENT for a return
    std::uint32_t target;  // a call's
};
constexpr std::uint32_t RETURN_EVENT = 0xFFFFFFFFu;
constexpr std::int32_t EVENT_ICOUNT = 0;
constexpr std::int32_t EVENT_CYCLES = 8;
constexpr std::int32_t EVENT_BLOCK = 16;
constexpr std::int32_t EVENT_TARGET = 20;
static_assert(sizeof(ProfileEvent) == 24 && offsetof(ProfileEvent, target) == EVENT_TARGET);

// Where translated code logs, at fixed offsets.  The callers: the function ids under the frames
// pushed by calls since the C++ side last changed the profile's stack on its own (a stepped
// instruction, a child's run), innermost last; a return pops one to know the function it goes
// back to, and calls back when there is none.  A call finding them full forgets them all.
struct ProfileTrail {
    ProfileEvent* log_next;
    ProfileEvent* log_end;
    std::uint32_t* callers_next;
    std::uint32_t* callers_base;
    std::uint32_t* callers_end;
};
constexpr std::int32_t TRAIL_LOG_NEXT = 0;
constexpr std::int32_t TRAIL_LOG_END = 8;
constexpr std::int32_t TRAIL_CALLERS_NEXT = 16;
constexpr std::int32_t TRAIL_CALLERS_BASE = 24;
constexpr std::int32_t TRAIL_CALLERS_END = 32;
static_assert(offsetof(ProfileTrail, callers_end) == TRAIL_CALLERS_END);

struct CountedInsn {
    std::uint32_t pc;
    std::uint32_t cycles;  // on every run of the block (a branch: not taken)
    bool call;             // a CALL: a write into translated code it made ends the block
    profile::Cost early;   // of the block's runs that left early, counted in the run loop
};

// A branch inside a block that skips `skipped` instructions after it when taken.
struct CountedSkip {
    std::uint32_t branch;  // the branch's index in its block
    std::uint32_t skipped;
};

struct CountedBlock {
    std::uint32_t first_insn;  // into ProfileCounts::insns
    std::uint32_t insn_count;
    std::uint32_t first_skip;  // into ProfileCounts::skips and skip_counts
    std::uint32_t skip_count;
    std::uint32_t rep_frame;   // a frame of the owner function
    bool closing_conditional;  // ends in a conditional branch, its taken way a cycle more
    bool committed;
};

struct ProfileCounts {
    profile::Profile* p;
    // The machine's counters when its instructions were last given to a frame.
    std::uint64_t synced_icount, synced_cycles;
    std::vector<CountedBlock> blocks;  // by counter index, since the last throw-away
    std::vector<CountedInsn> insns;
    std::vector<BlockCounter> counters;  // never reallocated: translated code holds addresses
    std::vector<CountedSkip> skips;
    std::vector<std::uint64_t> skip_counts;  // times each skip was taken; never reallocated
    std::vector<profile::Cost> scratch;      // one block's instructions' costs
    ProfileTrail trail;                      // translated code holds its address
    std::vector<ProfileEvent> log;           // never reallocated, like the callers
    std::vector<std::uint32_t> callers;
};

// ---- the run ----
// A profiled run starts on `m`: null when the run is not profiled.
ProfileCounts* profile_begin(Machine& m);
// The run ended with the machine's counters at these: every count given to the profile, the
// run left, the record given back.
void profile_end(ProfileCounts* c, std::uint64_t icount, std::uint64_t cycles);
// Profile::self_adjust made as long as the frames, after frames may have been added.
inline void profile_fit_frames(profile::Profile& p) {
    if (p.self_adjust.size() < p.frames.size()) p.self_adjust.resize(p.frames.size());
}
// The instructions run since the last time, to the frame on top (wrapping: never behind).
inline void profile_sync(ProfileCounts& c, std::uint64_t icount, std::uint64_t cycles) {
    profile::Profile& p = *c.p;
    const profile::Cost ran{icount - c.synced_icount, cycles - c.synced_cycles};
    c.synced_icount = icount;
    c.synced_cycles = cycles;
    profile::add(p.total, ran);
    profile::add(p.self_adjust[p.top], ran);
}
// The function id translated code compares block owners with: the top frame's.
inline std::uint32_t profile_function(const ProfileCounts& c) {
    return c.p->stack.back().function_id;
}

// Before translated code runs (either machine's frame): it starts in the top frame's function,
// no block left open.
template <class Frame>
void profile_frame_enter(Frame& f) {
    f.prof_function = profile_function(*f.prof);
    f.prof_block = NO_BLOCK;
}

// ---- calls and returns made by translated code (their instruction counted already) ----
// The calls and returns logged so far into the profile, and the log emptied: before anything
// else reads or changes the profile's stack.
void profile_drain_log(ProfileCounts& c);
inline void profile_drain(ProfileCounts& c) {
    if (c.trail.log_next != c.log.data()) profile_drain_log(c);
}
// The profile's stack changed other than by translated code's calls and returns: the callers
// translated code keeps no longer match it.
inline void profile_forget_callers(ProfileCounts& c) {
    c.trail.callers_next = c.trail.callers_base;
}
// A call or return translated code called back for.  Both return the function then on top;
// here, not out of line, as the hot path of a run with many calls.
inline std::uint32_t profile_call(ProfileCounts& c, std::uint64_t icount, std::uint64_t cycles,
                                  std::uint32_t site, std::uint32_t target) {
    profile_sync(c, icount, cycles);
    profile::call(*c.p, site, target);
    profile_fit_frames(*c.p);
    return profile_function(c);
}
inline std::uint32_t profile_return(ProfileCounts& c, std::uint64_t icount, std::uint64_t cycles) {
    profile_sync(c, icount, cycles);
    profile::return_from(*c.p);
    return profile_function(c);
}
// The same, called back by translated code that logs calls and returns (TUQ-VM32's): the log
// drained first, and the callers kept; calls from block `block` to the same target are logged
// from now on.
inline std::uint32_t profile_call_logging(ProfileCounts& c, std::uint64_t icount,
                                          std::uint64_t cycles, std::uint32_t block,
                                          std::uint32_t target) {
    profile_drain(c);
    const std::uint32_t caller = profile_function(c);
    const std::uint32_t callee =
        profile_call(c, icount, cycles, c.counters[block].call_site, target);
    // Full: the callers kept are forgotten, and their returns call back.
    ProfileTrail& trail = c.trail;
    if (trail.callers_next == trail.callers_end) profile_forget_callers(c);
    *trail.callers_next++ = caller;
    c.counters[block].call_target = target;
    c.counters[block].callee = callee;
    return callee;
}
inline std::uint32_t profile_return_logging(ProfileCounts& c, std::uint64_t icount,
                                            std::uint64_t cycles) {
    profile_drain(c);
    // A caller kept is the frame's under the top, which the return pops.
    if (c.trail.callers_next != c.trail.callers_base) --c.trail.callers_next;
    return profile_return(c, icount, cycles);
}

// ---- blocks ----
// Whether another block may be counted before the translation is thrown away.
bool profile_room(const ProfileCounts& c);
// Starts the record of the block being compiled (a block compiled again starts it afresh);
// returns its counter's index.
std::uint32_t profile_open_block(ProfileCounts& c);
void profile_add_insn(ProfileCounts& c, std::uint32_t pc, std::uint32_t cycles, bool call,
                      bool closing_conditional);
// A skip of `skipped` instructions by the branch added next; the host address of its count.
std::uint64_t* profile_add_skip(ProfileCounts& c, std::uint32_t skipped);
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
