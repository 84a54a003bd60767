// The stack machine's bounds tests where addresses wrap or meet the edges of memory, the first
// page and the break: each case starts the loop on hand-assembled bytes with sp, brk and pc set
// directly, and checks the status, the report and the instruction count.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "virari/core/machine.h"
#include "virari/isa/vm32_isa.h"
#include "virari/vm32/vm32.h"

namespace {

using namespace virari;
using namespace virari::isa;

// Valid guest addresses run from 0x1000, the end of the first page, to 0x2FFF. The expected fault
// addresses in the cases follow from this size.
constexpr std::uint32_t MEM_SIZE = 0x3000;

struct Case {
    const char* what;
    // Copied into the machine as they stand, so a case can start from a state a normal program
    // would not have, such as sp 0 or a break inside the first page.
    std::uint32_t sp, brk, pc;
    std::vector<std::uint8_t> code;  // placed at pc
    int status;
    const char* report;  // expected stderr ("" when the run does not fault)
    // A faulting instruction counts itself. A pc refused before its instruction starts adds
    // nothing, so the case that begins at 0xFFF expects 0.
    std::int64_t icount;
};

// Encodes an opcode with a 32-bit operand, low byte first: an operand of 0x2FFD becomes FD 2F 00
// 00 after the opcode.
std::vector<std::uint8_t> word_op(std::uint8_t opcode, std::uint32_t k) {
    return {opcode, std::uint8_t(k), std::uint8_t(k >> 8), std::uint8_t(k >> 16),
            std::uint8_t(k >> 24)};
}

// The left side is taken by value, so appending to it leaves the caller's vector as it was.
std::vector<std::uint8_t> operator+(std::vector<std::uint8_t> a,
                                    const std::vector<std::uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A failed push below the break is a stack overflow, and one at or above the break but outside
// memory is a segmentation fault. With sp 0x1000 the push goes to 0xFFC: a break of 0x800 gives
// the second report, a break of 0x2000 the first. ENTER reports a stack overflow even above the
// break: 0x2100 - 4 - 0x110C is 0xFF0, with the break at 0x800.
TEST(Vm32Bounds, EdgesOfMemoryFirstPageAndBreak) {
    // Ends with status 7 after three instructions, which proves that the pushed word was stored
    // and read back at the slot under test.
    const std::vector<std::uint8_t> halt_7 =
        word_op(VM32_PUSH, 7) + std::vector<std::uint8_t>{VM32_POPACC, VM32_HALT};
    // The pc in a report is that of the next instruction, so a five-byte push at 0x1000 reports
    // 0x1005. When the pc itself is bad, both numbers in the report are that pc.
    const Case cases[] = {
        {"a push from sp 0 wraps to the top of the address space: memory, not the break", 0, 0x2000,
         0x1000, word_op(VM32_PUSH, 1), 139,
         "\nt.zre: Segmentation fault at 0xFFFFFFFC (pc=0x00001005)\n", 1},
        {"a push below the first page with the break lower still", 0x1000, 0x800, 0x1000,
         word_op(VM32_PUSH, 1), 139, "\nt.zre: Segmentation fault at 0x00000FFC (pc=0x00001005)\n",
         1},
        {"a push below the first page and the break", 0x1000, 0x2000, 0x1000, word_op(VM32_PUSH, 1),
         139, "\nt.zre: Stack overflow at 0x00000FFC (pc=0x00001005)\n", 1},
        {"a push just below the break", 0x2000, 0x2000, 0x1000, word_op(VM32_PUSH, 1), 139,
         "\nt.zre: Stack overflow at 0x00001FFC (pc=0x00001005)\n", 1},
        {"the last slot of memory takes a push", MEM_SIZE, 0x2000, 0x1000, halt_7, 7, "", 3},
        {"the first slot of memory takes a push when the break allows", 0x1004, 0, 0x2000, halt_7,
         7, "", 3},
        {"a pair pop with only the top slot in memory",
         MEM_SIZE - 4,
         0x2000,
         0x1000,
         {VM32_ADD},
         139,
         "\nt.zre: Segmentation fault at 0x00003000 (pc=0x00001001)\n",
         1},
        {"a pop just below the first page",
         0xFFC,
         0x800,
         0x1000,
         {VM32_DROP},
         139,
         "\nt.zre: Segmentation fault at 0x00000FFC (pc=0x00001001)\n",
         1},
        {"a pop at the top of the address space",
         0xFFFFFFFC,
         0x2000,
         0x1000,
         {VM32_DROP},
         139,
         "\nt.zre: Segmentation fault at 0xFFFFFFFC (pc=0x00001001)\n",
         1},
        {"a word read straddling the end of memory", 0x2800, 0x2000, 0x1000,
         word_op(VM32_PUSH, MEM_SIZE - 3) + std::vector<std::uint8_t>{VM32_LOADW}, 139,
         "\nt.zre: Segmentation fault at 0x00002FFD (pc=0x00001006)\n", 2},
        {"a byte read of the last byte of memory", 0x2800, 0x2000, 0x1000,
         word_op(VM32_PUSH, MEM_SIZE - 1) +
             std::vector<std::uint8_t>{VM32_LOADB, VM32_POPACC, VM32_HALT},
         0, "", 4},
        {"a 5-byte instruction that ends memory runs, then the pc test stops", 0x2800, 0x2000,
         MEM_SIZE - 5, word_op(VM32_PUSH, 1), 139,
         "\nt.zre: Bad jump at 0x00003000 (pc=0x00003000)\n", 1},
        {"a SYS whose count byte ends memory is read",
         0x2800,
         0x2000,
         MEM_SIZE - 2,
         {VM32_SYS, 0},
         139,
         "\nt.zre: Bad syscall at 0x00002FFE (pc=0x00003000)\n",
         1},
        {"ENTER reserving below the first page", 0x2100, 0x800, 0x1000, word_op(VM32_ENTER, 0x110C),
         139, "\nt.zre: Stack overflow at 0x00000FF0 (pc=0x00001005)\n", 1},
        {"a pc below the first page",
         0x2800,
         0x2000,
         0xFFF,
         {},
         139,
         "\nt.zre: Bad jump at 0x00000FFF (pc=0x00000FFF)\n",
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Memory is made anew for each case, so unset bytes are zero. The read of the last byte
        // relies on this for its status of 0.
        std::vector<std::uint8_t> mem(MEM_SIZE, 0);
        // Code goes where the pc points, which for two cases is right up against the end of
        // memory: five bytes at 0x2FFB fill it to the last byte.
        for (std::size_t i = 0; i < c.code.size(); ++i) mem[c.pc + i] = c.code[i];
        Machine m{};
        m.mem = mem.data();
        m.mem_size = MEM_SIZE;
        m.brk = c.brk;
        m.pc = c.pc;
        m.sp = c.sp;
        m.name = "t.zre";
        // Capturing starts just before the run and ends before the checks, so the text compared is
        // the run's own report, and an empty string means that it printed nothing.
        testing::internal::CaptureStderr();
        const int status = run(&m);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string(c.report));
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(m.icount, c.icount);
    }
}

}  // namespace
