// The ZR-32 loop at the very end of guest memory (a place the loader never puts code), and the
// pacing rules without a clock.
#include "virari/zr32/zr32.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "virari/core/machine.h"
#include "virari/core/settings.h"
#include "virari/isa/zr32_isa.h"
#include "virari/zr32/pacing.h"

namespace {

using namespace virari;

constexpr std::uint32_t MEM_SIZE = 0x3000;

std::uint32_t op(unsigned opcode, bool long_form = false) {
    return isa::zr32_encode(opcode, 0, 0, 0, long_form, 0);
}

// A three-page guest with the given words placed at given addresses; runs in turbo, no stats.
struct EdgeRun {
    std::vector<std::uint8_t> mem = std::vector<std::uint8_t>(MEM_SIZE);
    Machine m{};
    std::string err;
    int status = 0;

    EdgeRun(std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> words) {
        for (auto [addr, word] : words) store_u32(mem.data() + addr, word);
        m.mem = mem.data();
        m.mem_size = MEM_SIZE;
        m.brk = 0x2000;
        m.pc = GUEST_BASE;
        m.regs[13] = MEM_SIZE - 16;
        m.regs[1] = 7;
        m.name = "t.zre";
        const double saved_clock = clock_hz;
        const int saved_stats = show_stats;
        clock_hz = 0;
        show_stats = 0;
        testing::internal::CaptureStderr();
        status = run_zr32(&m);
        err = testing::internal::GetCapturedStderr();
        clock_hz = saved_clock;
        show_stats = saved_stats;
    }
};

TEST(Zr32Fetch, EndOfMemory) {
    const std::uint32_t jmp = op(isa::ZR32_JMP, true);  // JMP.L to its second word; 3 cycles
    struct Case {
        const char* what;
        EdgeRun run;
        int status;
        std::int64_t icount;
        std::uint64_t cycles;
        const char* report;
    } cases[] = {
        {"long form whose second word lies past the end: not counted",
         EdgeRun{{{0x1000, jmp}, {0x1004, 0x2FFC}, {0x2FFC, op(isa::ZR32_NOP, true)}}}, 139, 1, 3,
         "\nt.zre: Segmentation fault at 0x00003000 (pc=0x00002FFC)\n"},
        {"long HALT in the last two words",
         EdgeRun{{{0x1000, jmp}, {0x1004, 0x2FF8}, {0x2FF8, op(isa::ZR32_HALT, true)}}}, 7, 2, 5,
         ""},
        {"fetch at mem_size", EdgeRun{{{0x1000, jmp}, {0x1004, MEM_SIZE}}}, 139, 1, 3,
         "\nt.zre: Segmentation fault at 0x00003000 (pc=0x00003000)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.run.status, c.status);
        EXPECT_EQ(c.run.m.icount, c.icount);
        EXPECT_EQ(c.run.m.cycles, c.cycles);
        EXPECT_EQ(c.run.err, c.report);
    }
}

TEST(Zr32Pacing, Plan) {
    // At 1000 Hz one cycle stands for one millisecond; the baseline is cycle 0 at tick 1000.
    struct Case {
        const char* what;
        double hz;
        std::uint64_t cycles, now;
        std::uint32_t sleep;
        bool rebased;
    } cases[] = {
        {"lead of 3 ms: sleep", 1000, 10, 1007, 3, false},
        {"lead of exactly 2 ms: left to grow", 1000, 10, 1008, 0, false},
        {"lead of 3.33 ms: truncated", 3000, 10, 1000, 3, false},
        {"lag of 40 ms: made up by running on", 1000, 10, 1050, 0, false},
        {"lag of exactly 50 ms: kept", 1000, 10, 1060, 0, false},
        {"lag of 51 ms: dropped", 1000, 10, 1061, 0, true},
        {"lead beyond a sleep count: clamped", 0.001, 65536, 1000, MAX_SLEEP_MS, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Pacing p{PACE_INTERVAL, 0, 1000};
        EXPECT_EQ(pace_plan(p, c.cycles, c.now, c.hz), c.sleep);
        EXPECT_EQ(p.base_cycles, c.rebased ? c.cycles : 0u);
        EXPECT_EQ(p.base_tick, c.rebased ? c.now : 1000u);
    }
}

TEST(Zr32Pacing, LeadCountsFromTheBaseline) {
    // 100 cycles at 1000 Hz after a baseline at cycle 90 and tick 500: 10 ms ahead at tick 505.
    Pacing p{PACE_INTERVAL, 90, 500};
    EXPECT_EQ(pace_plan(p, 100, 505, 1000), 5u);
}

TEST(Zr32Pacing, TurboStillMovesTheCheck) {
    const double saved = clock_hz;
    clock_hz = 0;
    Pacing p{PACE_INTERVAL, 0, 0};
    pace_check(p, 70000);
    clock_hz = saved;
    EXPECT_EQ(p.next_check, 70000u + PACE_INTERVAL);
}

}  // namespace
