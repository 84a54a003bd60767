// The ZR-32 stepper's side of its contract with the translator that runs on it: every guest
// write it makes is reported with its bytes, a system call that returns is reported and its
// break taken up, the registers go back to the record wherever the run ends, and the pacing
// check follows the instruction that reaches it but never a system call.  (What it computes is
// held to the interpreter's by the zr32 fuzz target.)
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "virari/core/fault.h"
#include "virari/core/settings.h"
#include "virari/isa/zr32_isa.h"
#include "virari/sys/syscall.h"
#include "virari/zr32/step.h"

namespace {

using namespace virari;
using u32 = std::uint32_t;
using Write = std::pair<u32, std::uint64_t>;

constexpr u32 MEM_SIZE = 0x4000;
constexpr u32 CODE = 0x1000;

u32 insn(unsigned op, unsigned rd, unsigned rs1, unsigned rs2, std::int32_t imm) {
    return isa::zr32_encode(op, rd, rs1, rs2, false, imm);
}

// A guest with `code` at CODE, r1 = 0x2000, r2 = 0x2400, r3 = 0x2800 and the stack at 0x3800,
// stepped in turbo with every report kept.
struct Guest {
    std::vector<std::uint8_t> mem = std::vector<std::uint8_t>(MEM_SIZE);
    Machine m{};
    Zr32State s{};
    Pacing pacing{~std::uint64_t{0}, 0, 0};
    std::vector<Write> writes;
    int calls = 0;
    int status = -1;
    double saved_clock = clock_hz;

    explicit Guest(std::initializer_list<u32> code) {
        u32 at = CODE;
        for (u32 word : code) {
            store_u32(mem.data() + at, word);
            at += 4;
        }
        m.mem = mem.data();
        m.mem_size = MEM_SIZE;
        m.brk = 0x2000;
        m.heap_limit = 0x3000;
        m.pc = CODE;
        m.name = "t.zre";
        m.regs[1] = 0x2000;
        m.regs[2] = 0x2400;
        m.regs[3] = 0x2800;
        m.regs[13] = 0x3800;
        s = zr32_state(m);
        clock_hz = 0;
    }
    ~Guest() { clock_hz = saved_clock; }

    Zr32Stepped step() {
        const Zr32WriteHook hook{[](void* g, u32 a, std::uint64_t n) {
                                     static_cast<Guest*>(g)->writes.push_back({a, n});
                                 },
                                 [](void* g) { ++static_cast<Guest*>(g)->calls; }, this};
        return zr32_step(m, s, pacing, hook, status);
    }
};

TEST(Zr32Step, ReportsEveryWrite) {
    struct Case {
        const char* what;
        u32 word;
        std::vector<Write> writes;
    } cases[] = {
        {"SW at r2 + 8", insn(isa::ZR32_SW, 1, 2, 0, 8), {{0x2408, 4}}},
        {"SH at r2 - 2", insn(isa::ZR32_SH, 1, 2, 0, -2), {{0x23FE, 2}}},
        {"SB at r2", insn(isa::ZR32_SB, 1, 2, 0, 0), {{0x2400, 1}}},
        {"PUSH", insn(isa::ZR32_PUSH, 0, 1, 0, 0), {{0x37FC, 4}}},
        {"CALL", insn(isa::ZR32_CALL, 0, 0, 0, 0x1100), {{0x37FC, 4}}},
        {"ENTER", insn(isa::ZR32_ENTER, 0, 0, 0, 16), {{0x37FC, 4}}},
        {"BCOPY of 10 bytes to r3", insn(isa::ZR32_BCOPY, 3, 1, 0, 10), {{0x2800, 10}}},
        {"BFILL of 7 bytes to r3", insn(isa::ZR32_BFILL, 3, 1, 0, 7), {{0x2800, 7}}},
        {"BFILL of nothing", insn(isa::ZR32_BFILL, 3, 1, 0, 0), {}},
        {"LW", insn(isa::ZR32_LW, 4, 2, 0, 0), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Guest g{c.word};
        EXPECT_EQ(g.step(), Zr32Stepped::NEXT);
        EXPECT_EQ(g.writes, c.writes);
        EXPECT_EQ(g.calls, 0);
    }
}

TEST(Zr32Step, SystemCallReportedAndNoPacingCheckAfterIt) {
    Guest g{insn(isa::ZR32_SYS, 0, 0, 0, 0), insn(isa::ZR32_NOP, 0, 0, 0, 0)};
    g.s.r[1] = SYS_SBRK;
    g.s.r[2] = 0x100;
    g.pacing.next_check = 1;  // due after any instruction
    EXPECT_EQ(g.step(), Zr32Stepped::NEXT);
    EXPECT_EQ(g.calls, 1);
    EXPECT_EQ(g.s.r[1], 0x2000u);  // the old break
    EXPECT_EQ(g.s.brk, 0x2100u);
    EXPECT_EQ(g.s.cycles, 4u);
    EXPECT_EQ(g.pacing.next_check, 1u);
    EXPECT_EQ(g.step(), Zr32Stepped::NEXT);  // the NOP: 2 cycles, and the check
    EXPECT_EQ(g.pacing.next_check, 6u + PACE_INTERVAL);
}

TEST(Zr32Step, EndsWithTheRecordWritten) {
    struct Case {
        const char* what;
        u32 word;
        int status;
        std::int64_t icount;
        std::uint64_t cycles;
    } cases[] = {
        {"HALT: r1, counted in both", insn(isa::ZR32_HALT, 0, 0, 0, 0), 0x2000, 1, 1},
        {"a fault: counted, its cycles not", insn(isa::ZR32_LW, 4, 0, 0, 0), FAULT_STATUS, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Guest g{c.word};
        g.s.r[5] = 55;
        testing::internal::CaptureStderr();
        EXPECT_EQ(g.step(), Zr32Stepped::END);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(g.status, c.status);
        EXPECT_EQ(g.m.pc, CODE);
        EXPECT_EQ(g.m.icount, c.icount);
        EXPECT_EQ(g.m.cycles, c.cycles);
        EXPECT_EQ(g.m.regs[5], 55u);
    }
}

}  // namespace
