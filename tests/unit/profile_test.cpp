// The profile collector without an engine: the cost table through its growth, the call stack at
// its edges (returns with nothing to return from, a run that ends inside calls, a child run,
// recursion) and the file-name rule of the map.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "virari/profile/collector.h"

namespace {

using namespace virari;
using namespace virari::profile;

// A machine record with no memory: the collector reads its name, target, pc and code end, and
// looks for a map beside a path that has none.
Machine machine(const char* name, std::uint32_t entry) {
    Machine m{};
    m.name = name;
    m.target = TARGET_ZR32;
    m.pc = entry;
    m.code_end = GUEST_BASE;
    return m;
}

const CallCost& call_of(const Profile& p, std::uint32_t caller, std::uint32_t site,
                        std::uint32_t callee, std::uint32_t callee_program = 0) {
    return p.calls.at(CallKey{0, caller, site, callee_program, callee});
}

TEST(ProfileCosts, KeepEveryCountThroughTheTablesGrowth) {
    // Far more places than the table starts with, counted twice in different orders: a count
    // lost or misplaced by a rehash, or one written through a stale pointer of the array of
    // recent places, shows as a wrong value (or, under ASan, as the stale write itself).
    CostTable t;
    constexpr std::uint32_t PLACES = 50000;
    for (std::uint32_t i = 0; i < PLACES; ++i) recent_cost_at(t, i % 7, 4096 + 4 * i).cycles += i;
    for (std::uint32_t i = PLACES; i-- > 0;) recent_cost_at(t, i % 7, 4096 + 4 * i).cycles += 1;
    EXPECT_EQ(t.used, PLACES);
    for (std::uint32_t i = 0; i < PLACES; i += 997)
        EXPECT_EQ(cost_at(t, i % 7, 4096 + 4 * i).cycles, i + 1u) << "place " << i;
    EXPECT_EQ(cost_at(t, 7, 4096).cycles, 0u);  // another frame's place is its own
}

TEST(ProfileStack, CountsCallsAndInclusiveCostsAtItsEdges) {
    Profile p;
    const Machine m = machine("no-such-dir/prog.zre", 0x1000);
    enter_run(p, m);
    count(p, 0x1000, 1, 3);
    return_from(p);  // more returns than calls: the entry stays on the stack
    count(p, 0x1004, 1, 3);
    call(p, 0x1004, 0x2000);
    count(p, 0x2000, 2, 4);
    call(p, 0x2004, 0x2000);  // recursion: counted, its cost left to the outer call
    count(p, 0x2000, 1, 1);
    return_from(p);
    return_from(p);
    call(p, 0x1008, 0x3000);
    count(p, 0x3000, 5, 5);  // and the run ends here, inside the call (a fault)
    leave_run(p);

    EXPECT_TRUE(p.stack.empty());
    EXPECT_EQ(p.total.instructions, 10u);
    EXPECT_EQ(p.total.cycles, 16u);
    EXPECT_EQ(call_of(p, 0x1000, 0x1004, 0x2000).count, 1u);
    EXPECT_EQ(call_of(p, 0x1000, 0x1004, 0x2000).inclusive.instructions, 3u);
    EXPECT_EQ(call_of(p, 0x2000, 0x2004, 0x2000).count, 1u);
    EXPECT_EQ(call_of(p, 0x2000, 0x2004, 0x2000).inclusive.instructions, 0u);
    EXPECT_EQ(call_of(p, 0x1000, 0x1008, 0x3000).inclusive.cycles, 5u);
    // The tree: entry, 0x2000 twice deep, 0x3000 beside it; the entry's own cost is 2.
    ASSERT_EQ(p.frames.size(), 4u);
    const std::vector<Cost> self = self_costs(p);
    EXPECT_EQ(self[0].instructions, 2u);
    EXPECT_EQ(p.frames[2].parent, 1u);
    EXPECT_EQ(p.frames[3].parent, 0u);
    EXPECT_EQ(frame_name(p, p.frames[1]), "0x00002000");  // no map: by address
}

TEST(ProfileStack, PutsAChildRunUnderAFrameNamedForItsProgram) {
    Profile p;
    const Machine parent = machine("parent.zre", 0x1000);
    const Machine child = machine("child.zre", 0x1000);
    enter_run(p, parent);
    call(p, 0x1000, 0x1800);
    p.current_pc = 0x1804;  // the SYS that spawns
    enter_run(p, child);
    count(p, 0x1000, 4, 0);
    return_from(p);  // the child returns from its entry: it stays in the child
    count(p, 0x1004, 1, 0);
    leave_run(p);
    count(p, 0x1804, 1, 0);  // the SYS itself, back in the parent's function
    leave_run(p);

    ASSERT_EQ(p.frames.size(), 4u);
    EXPECT_TRUE(p.frames[2].is_program);
    EXPECT_EQ(frame_name(p, p.frames[2]), "child.zre");
    EXPECT_EQ(p.frames[3].parent, 2u);
    const std::vector<Cost> self = self_costs(p);
    EXPECT_EQ(self[3].instructions, 5u);
    EXPECT_EQ(self[1].instructions, 1u);
    EXPECT_EQ(call_of(p, 0x1800, 0x1804, 0x1000, 1).inclusive.instructions, 5u);
}

TEST(ProfileNames, MapPathReplacesTheLastExtension) {
    const std::pair<const char*, const char*> cases[] = {
        {"prog.zre", "prog.map"},   {"dir.v2/prog", "dir.v2/prog.map"},
        {"a/b.c.zre", "a/b.c.map"}, {"dir.v2\\prog", "dir.v2\\prog.map"},
        {".hidden", ".map"},        {"noext", "noext.map"},
    };
    for (const auto& [path, map] : cases) EXPECT_EQ(with_extension(path, ".map"), map) << path;
}

}  // namespace
