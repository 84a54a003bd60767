#include "virari/jit/profile_counts.h"

#include "virari/jit/bounds.h"

namespace virari::jit {

namespace {

using profile::Cost;
using profile::Profile;

// Adds `cost` at `pc` in `frame` (the address's own costs), taking it back from the frame's
// own, which its call and return counted already (u64 arithmetic wraps back to the sum).
void place(Profile& p, std::uint32_t frame, std::uint32_t pc, const Cost& cost) {
    Cost& at = profile::cost_at(p.costs, frame, pc);
    at.instructions += cost.instructions;
    at.cycles += cost.cycles;
    if (p.self_adjust.size() < p.frames.size()) p.self_adjust.resize(p.frames.size());
    p.self_adjust[frame].instructions -= cost.instructions;
    p.self_adjust[frame].cycles -= cost.cycles;
}

// What block `index`'s counter holds into the profile, and the counter emptied.
void give_counts(ProfileCounts& c, std::uint32_t index) {
    BlockCounter& counter = c.counters[index];
    const CountedBlock& block = c.blocks[index];
    if (counter.runs != 0) {
        for (std::uint32_t i = 0; i < block.insn_count; ++i) {
            const CountedInsn& in = c.insns[block.first_insn + i];
            Cost cost{counter.runs, counter.runs * in.cycles};
            // The closing branch taken: a cycle more than not (wrapping product and sums).
            if (block.closing_conditional && i + 1 == block.insn_count)
                cost.cycles += counter.runs - counter.not_taken;
            place(*c.p, block.rep_frame, in.pc, cost);
        }
    }
    counter.runs = counter.not_taken = 0;
}

}  // namespace

ProfileCounts* profile_begin(Machine& m) {
    if (!profile::active) return nullptr;
    auto* c = new ProfileCounts{};
    c->p = profile::active;
    profile::enter_run(*c->p, m);
    c->synced_icount = std::uint64_t(m.icount);
    c->synced_cycles = m.cycles;
    c->counters.assign(MAX_BLOCKS + 1, BlockCounter{0, 0, NO_OWNER, {}});
    return c;
}

void profile_end(ProfileCounts* c, std::uint64_t icount, std::uint64_t cycles) {
    profile_sync(*c, icount, cycles);
    profile_retire(*c);
    profile::leave_run(*c->p);
    delete c;
}

void profile_sync(ProfileCounts& c, std::uint64_t icount, std::uint64_t cycles) {
    Profile& p = *c.p;
    const Cost ran{icount - c.synced_icount, cycles - c.synced_cycles};  // wraps: never behind
    c.synced_icount = icount;
    c.synced_cycles = cycles;
    if (ran.instructions == 0 && ran.cycles == 0) return;
    profile::add(p.total, ran);
    if (p.self_adjust.size() < p.frames.size()) p.self_adjust.resize(p.frames.size());
    profile::add(p.self_adjust[p.top], ran);
}

std::uint32_t profile_function(const ProfileCounts& c) {
    return c.p->frames[c.p->top].function_id;
}

void profile_call(ProfileCounts& c, std::uint64_t icount, std::uint64_t cycles,
                  std::uint32_t site, std::uint32_t target) {
    profile_sync(c, icount, cycles);
    profile::call(*c.p, site, target);
}

void profile_return(ProfileCounts& c, std::uint64_t icount, std::uint64_t cycles) {
    profile_sync(c, icount, cycles);
    profile::return_from(*c.p);
}

bool profile_room(const ProfileCounts& c) {
    return c.blocks.size() < MAX_BLOCKS;
}

std::uint32_t profile_open_block(ProfileCounts& c) {
    if (!c.blocks.empty() && !c.blocks.back().committed) {
        c.insns.resize(c.blocks.back().first_insn);
        c.blocks.back().insn_count = 0;
        c.blocks.back().closing_conditional = false;
    } else {
        c.blocks.push_back(CountedBlock{std::uint32_t(c.insns.size()), 0, 0, false, false});
    }
    return std::uint32_t(c.blocks.size() - 1);
}

void profile_add_insn(ProfileCounts& c, std::uint32_t pc, std::uint32_t cycles, bool call,
                      bool closing_conditional) {
    c.insns.push_back(CountedInsn{pc, cycles, call});
    c.blocks.back().insn_count += 1;
    c.blocks.back().closing_conditional = closing_conditional;
}

void profile_commit_block(ProfileCounts& c) {
    c.blocks.back().committed = true;
}

void profile_take_over(ProfileCounts& c, std::uint32_t index) {
    give_counts(c, index);
    c.counters[index].owner = profile_function(c);
    c.blocks[index].rep_frame = c.p->top;
}

void profile_left_early(ProfileCounts& c, std::uint32_t index, std::uint32_t ran,
                        std::uint32_t cycles) {
    c.counters[index].runs -= 1;  // counted as run whole when it started
    const CountedBlock& block = c.blocks[index];
    for (std::uint32_t i = 0; i < ran && i < block.insn_count; ++i) {
        const CountedInsn& in = c.insns[block.first_insn + i];
        const std::uint32_t own = i + 1 == ran ? cycles : in.cycles;
        cycles -= own;  // the last one's is what its predecessors left
        place(*c.p, c.p->top, in.pc, Cost{1, own});
    }
}

bool profile_call_site(const ProfileCounts& c, std::uint32_t index, std::uint32_t ran,
                       std::uint32_t& site) {
    const CountedBlock& block = c.blocks[index];
    if (ran == 0 || ran > block.insn_count || !c.insns[block.first_insn + ran - 1].call)
        return false;
    site = c.insns[block.first_insn + ran - 1].pc;
    return true;
}

void profile_retire(ProfileCounts& c) {
    for (std::uint32_t i = 0; i < c.blocks.size(); ++i) {
        if (c.blocks[i].committed) give_counts(c, i);
        c.counters[i].owner = NO_OWNER;
    }
    c.blocks.clear();
    c.insns.clear();
}

}  // namespace virari::jit
