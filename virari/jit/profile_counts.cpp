#include "virari/jit/profile_counts.h"

#include "virari/jit/bounds.h"

namespace virari::jit {

namespace {

// Skips counted at most between two throw-aways.
constexpr std::size_t SKIP_CAPACITY = std::size_t{MAX_BLOCKS} * 4;
// Calls and returns logged between two drains: enough that draining costs little per event,
// few enough that the log stays in the data cache.
constexpr std::size_t LOG_CAPACITY = 256;
// Callers translated code keeps: deeper recursion calls back for the returns past it.
constexpr std::size_t CALLERS_CAPACITY = 1024;

using profile::Cost;
using profile::Profile;

// Adds `cost` at `pc` in `frame` (the address's own costs), taking it back from the frame's
// own, which its call and return counted already (u64 arithmetic wraps back to the sum).
void place(Profile& p, std::uint32_t frame, std::uint32_t pc, const Cost& cost) {
    Cost& at = profile::cost_at(p.costs, frame, pc);
    at.instructions += cost.instructions;
    at.cycles += cost.cycles;
    profile_fit_frames(p);
    p.self_adjust[frame].instructions -= cost.instructions;
    p.self_adjust[frame].cycles -= cost.cycles;
}

// What block `index`'s counters hold into the profile, and the counters emptied.  Products and
// differences wrap: a skipped instruction's count is its runs less its skips, never below 0.
void give_counts(ProfileCounts& c, std::uint32_t index) {
    BlockCounter& counter = c.counters[index];
    const CountedBlock& block = c.blocks[index];
    std::vector<Cost>& costs = c.scratch;
    costs.assign(block.insn_count, Cost{});
    const std::uint64_t runs = counter.runs;
    for (std::uint32_t i = 0; i < block.insn_count; ++i) {
        CountedInsn& in = c.insns[block.first_insn + i];
        costs[i] = Cost{runs, runs * in.cycles};
        profile::add(costs[i], in.early);
        in.early = Cost{};
    }
    if (block.closing_conditional && block.insn_count != 0)
        costs[block.insn_count - 1].cycles += runs - counter.not_taken;
    for (std::uint32_t k = block.first_skip; k < block.first_skip + block.skip_count; ++k) {
        const std::uint64_t taken = c.skip_counts[k];
        c.skip_counts[k] = 0;
        const CountedSkip& skip = c.skips[k];
        costs[skip.branch].cycles += taken;  // a taken branch costs a cycle more
        for (std::uint32_t j = skip.branch + 1; j <= skip.branch + skip.skipped; ++j) {
            costs[j].instructions -= taken;
            costs[j].cycles -= taken * c.insns[block.first_insn + j].cycles;
        }
    }
    // Every instruction run counts one at least: one that never ran has no record, as in the
    // steppers' profile.
    for (std::uint32_t i = 0; i < block.insn_count; ++i)
        if (costs[i].instructions != 0)
            place(*c.p, block.rep_frame, c.insns[block.first_insn + i].pc, costs[i]);
    counter.runs = counter.not_taken = 0;
}

// The link of a call made from the frame before, or null.
Profile::CallLink* find_link(std::vector<Profile::CallLink>& links, std::uint32_t site,
                             std::uint32_t target) {
    for (Profile::CallLink& link : links)
        if (link.site == site && link.target == target) return &link;
    return nullptr;
}

}  // namespace

ProfileCounts* profile_begin(Machine& m) {
    if (!profile::active) return nullptr;
    auto* c = new ProfileCounts{};
    c->p = profile::active;
    profile::enter_run(*c->p, m);
    profile_fit_frames(*c->p);
    c->synced_icount = std::uint64_t(m.icount);
    c->synced_cycles = m.cycles;
    c->counters.assign(MAX_BLOCKS + 1, BlockCounter{0, 0, NO_OWNER, 0, NO_OWNER, 0});
    c->skip_counts.assign(SKIP_CAPACITY, 0);
    c->log.assign(LOG_CAPACITY, ProfileEvent{});
    c->callers.assign(CALLERS_CAPACITY, 0);
    c->trail = ProfileTrail{c->log.data(), c->log.data() + c->log.size(), c->callers.data(),
                            c->callers.data(), c->callers.data() + c->callers.size()};
    return c;
}

void profile_end(ProfileCounts* c, std::uint64_t icount, std::uint64_t cycles) {
    profile_drain(*c);
    profile_sync(*c, icount, cycles);
    profile_retire(*c);
    profile::leave_run(*c->p);
    delete c;
}

// What profile_sync, profile::call and profile::return_from do for each event, with the top
// frame, the totals and the counters last synced kept in locals: the compiler cannot keep
// them in registers across the writes into the profile's vectors, and this is the hot path of
// a profiled run with many calls.  A call whose return comes next is counted without its frame
// pushed and popped, half of a recursion's calls being its leaves.
void profile_drain_log(ProfileCounts& c) {
    Profile& p = *c.p;
    const ProfileEvent* const end = c.trail.log_next;
    c.trail.log_next = c.log.data();
    const std::size_t floor = p.run_bases.back() + 1;  // returns never pop the run's entry
    std::uint32_t top = p.top;
    Cost total = p.total;
    std::uint64_t synced_icount = c.synced_icount, synced_cycles = c.synced_cycles;
    // The instructions up to event `e`, to `frame` (wrapping: never behind).
    const auto sync = [&](const ProfileEvent& e, std::uint32_t frame) {
        const Cost ran{e.icount - synced_icount, e.cycles - synced_cycles};
        synced_icount = e.icount;
        synced_cycles = e.cycles;
        profile::add(total, ran);
        profile::add(p.self_adjust[frame], ran);
        return ran;
    };
    for (const ProfileEvent* e = c.log.data(); e != end; ++e) {
        sync(*e, top);
        if (e->block == RETURN_EVENT) {
            if (p.stack.size() <= floor) continue;
            const profile::LiveFrame& live = p.stack.back();
            p.live_frames[live.function_id] -= 1;
            if (live.call && !live.nested) {
                live.call->inclusive.instructions += total.instructions - live.at_call.instructions;
                live.call->inclusive.cycles += total.cycles - live.at_call.cycles;
            }
            p.stack.pop_back();
            top = p.stack.back().frame;
            continue;
        }
        const std::uint32_t site = c.counters[e->block].call_site;
        Profile::CallLink* link = find_link(p.links[top], site, e->target);
        if (!link) {
            p.top = top;
            p.total = total;  // the new frame's call starts here
            profile::call_first_time(p, site, e->target);
            profile_fit_frames(p);
            top = p.top;
            continue;
        }
        link->pushes += 1;
        if (e + 1 != end && e[1].block == RETURN_EVENT) {
            ++e;
            const Cost ran = sync(*e, link->callee);
            // Not nested (the function not live further down): its inclusive cost counts, its
            // own instructions being all of it.
            if (link->record && p.live_frames[link->function_id] == 0)
                profile::add(link->record->inclusive, ran);
            continue;
        }
        const bool nested = p.live_frames[link->function_id]++ != 0;
        p.stack.push_back(
            profile::LiveFrame{link->callee, link->function_id, link->record, total, nested});
        top = link->callee;
    }
    p.top = top;
    p.total = total;
    c.synced_icount = synced_icount;
    c.synced_cycles = synced_cycles;
}

bool profile_room(const ProfileCounts& c) {
    return c.blocks.size() < MAX_BLOCKS && c.skips.size() + BLOCK_MAX_INSNS <= SKIP_CAPACITY;
}

std::uint32_t profile_open_block(ProfileCounts& c) {
    if (!c.blocks.empty() && !c.blocks.back().committed) {
        CountedBlock& again = c.blocks.back();
        c.insns.resize(again.first_insn);
        c.skips.resize(again.first_skip);
        again.insn_count = again.skip_count = 0;
        again.closing_conditional = false;
    } else {
        c.blocks.push_back(CountedBlock{std::uint32_t(c.insns.size()), 0,
                                        std::uint32_t(c.skips.size()), 0, 0, false, false});
    }
    return std::uint32_t(c.blocks.size() - 1);
}

void profile_add_insn(ProfileCounts& c, std::uint32_t pc, std::uint32_t cycles, bool call,
                      bool closing_conditional) {
    c.insns.push_back(CountedInsn{pc, cycles, call, {}});
    c.blocks.back().insn_count += 1;
    c.blocks.back().closing_conditional = closing_conditional;
}

std::uint64_t* profile_add_skip(ProfileCounts& c, std::uint32_t skipped) {
    CountedBlock& block = c.blocks.back();
    c.skips.push_back(CountedSkip{block.insn_count, skipped});
    block.skip_count += 1;
    return &c.skip_counts[c.skips.size() - 1];
}

void profile_commit_block(ProfileCounts& c) {
    c.blocks.back().committed = true;
}

void profile_take_over(ProfileCounts& c, std::uint32_t index) {
    profile_drain(c);  // the top frame is the one the block runs under
    give_counts(c, index);
    c.counters[index].owner = profile_function(c);
    c.blocks[index].rep_frame = c.p->top;
}

void profile_left_early(ProfileCounts& c, std::uint32_t index, std::uint32_t ran,
                        std::uint32_t cycles) {
    // Counted as run whole when it started; a skip it took is counted, and takes back what
    // it skipped from the instructions counted here as run.
    c.counters[index].runs -= 1;
    const CountedBlock& block = c.blocks[index];
    for (std::uint32_t i = 0; i < ran && i < block.insn_count; ++i) {
        CountedInsn& in = c.insns[block.first_insn + i];
        const std::uint32_t own = i + 1 == ran ? cycles : in.cycles;
        cycles -= own;  // the last one's is what its predecessors left (wrapping)
        profile::add(in.early, Cost{1, own});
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
    profile_drain(c);  // its events name blocks about to go
    for (std::uint32_t i = 0; i < c.blocks.size(); ++i) {
        if (c.blocks[i].committed) give_counts(c, i);
        c.counters[i].owner = NO_OWNER;
        c.counters[i].callee = NO_OWNER;
    }
    c.blocks.clear();
    c.insns.clear();
    c.skips.clear();
}

}  // namespace virari::jit
