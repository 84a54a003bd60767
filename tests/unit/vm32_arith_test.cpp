// Stack-machine arithmetic on corner values, run on hand-assembled bytes: each case pushes its
// operands, applies one opcode, parks the result in acc and halts, so run returns the result.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "virari/core/machine.h"
#include "virari/isa/vm32_isa.h"
#include "virari/vm32/vm32.h"

namespace {

using namespace virari;
using namespace virari::isa;

// Programs sit at GUEST_BASE, the break is at 0x2000 and the stack starts 8 bytes below this size,
// so the few pushes made here stay clear of both the code and the break.
constexpr std::uint32_t MEM_SIZE = 0x3000;

// Assembles a program and runs it. The cursor moves past each byte emitted, while a run starts
// from GUEST_BASE whatever the cursor holds, so emission order is execution order.
struct Program {
    std::vector<std::uint8_t> mem = std::vector<std::uint8_t>(MEM_SIZE, 0);
    std::uint32_t at = GUEST_BASE;
    void op(std::uint8_t opcode) { mem[at++] = opcode; }
    // Emits five bytes: the opcode, then the operand in the four bytes after it, with no
    // alignment.
    void push(std::uint32_t k) {
        op(VM32_PUSH);
        store_u32(&mem[at], k);
        at += 4;
    }
    // Builds a new machine for the run but uses the program's own memory, so whatever a run stores
    // there stays. The count is copied out only when the caller passes a pointer.
    std::int32_t run_it(std::int64_t* icount = nullptr) {
        Machine m{};
        m.mem = mem.data();
        m.mem_size = MEM_SIZE;
        m.brk = 0x2000;
        m.pc = GUEST_BASE;
        m.sp = MEM_SIZE - 8;
        m.name = "t.zre";
        const int status = run(&m);
        if (icount) *icount = m.icount;
        return status;
    }
};

// Pushes a first, so b is on top when the opcode runs and the result is a op b: SUB with 0 and 1
// gives 0xFFFFFFFF, not 1.
std::uint32_t binary(std::uint8_t opcode, std::uint32_t a, std::uint32_t b) {
    Program p;
    p.push(a);
    p.push(b);
    p.op(opcode);
    p.op(VM32_POPACC);
    p.op(VM32_HALT);
    return static_cast<std::uint32_t>(p.run_it());
}

std::uint32_t unary(std::uint8_t opcode, std::uint32_t v) {
    Program p;
    p.push(v);
    p.op(opcode);
    p.op(VM32_POPACC);
    p.op(VM32_HALT);
    return static_cast<std::uint32_t>(p.run_it());
}

// Division truncates toward zero, and the remainder takes the sign of the dividend: -7 / 2 is -3
// with remainder -1. The one overflowing quotient, 0x80000000 / -1, wraps to itself with remainder
// 0. Shift counts use their low five bits, so 5 shifted left by 33 is shifted by 1 and gives 10.
TEST(Vm32Arithmetic, TwoOperandCornerValues) {
    const std::uint32_t MIN = 0x80000000u, M1 = 0xFFFFFFFFu;
    struct Case {
        std::uint8_t op;
        std::uint32_t a, b, r;
    } cases[] = {
        {VM32_ADD, M1, 2, 1},
        {VM32_SUB, 0, 1, M1},
        {VM32_MUL, 0x10000, 0x10000, 0},
        {VM32_MUL, M1, M1, 1},
        {VM32_DIV, 0u - 7, 2, 0u - 3},
        {VM32_REM, 0u - 7, 2, M1},
        {VM32_DIV, 7, 0u - 2, 0u - 3},
        {VM32_REM, 7, 0u - 2, 1},
        {VM32_DIV, MIN, M1, MIN},
        {VM32_REM, MIN, M1, 0},
        {VM32_AND, 0xF0F0, 0xFF00, 0xF000},
        {VM32_OR, 0xF0, 0x0F, 0xFF},
        {VM32_XOR, 0xFF, 0x0F, 0xF0},
        {VM32_SHL, 5, 32, 5},
        {VM32_SHL, 5, 33, 10},
        {VM32_SRA, MIN, 31, M1},
        {VM32_SRL, MIN, 31, 1},
        {VM32_SRA, 0x40000000, 30, 1},
        {VM32_SEQ, 3, 3, 1},
        {VM32_SNE, 3, 3, 0},
        {VM32_SLT, M1, 1, 1},
        {VM32_SLT, 1, M1, 0},
        {VM32_SLE, 2, 2, 1},
        {VM32_SGT, 1, M1, 1},
        {VM32_SGE, MIN, 0, 0},
        {VM32_SGE, 0, 0, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(binary(c.op, c.a, c.b), c.r)
            << vm32_op(c.op).mnemonic << " " << std::hex << c.a << ", " << c.b;
}

// SXB looks at the low byte alone: 0x17F keeps 0x7F, whose top bit is clear, while 0x80 extends to
// 0xFFFFFF80. Negating 0x80000000 wraps back to itself.
TEST(Vm32Arithmetic, OneOperandCornerValues) {
    struct Case {
        std::uint8_t op;
        std::uint32_t v, r;
    } cases[] = {
        {VM32_SXB, 0x17F, 0x7F},
        {VM32_SXB, 0x80, 0xFFFFFF80},
        {VM32_NEG, 0x80000000, 0x80000000},
        {VM32_NEG, 1, 0xFFFFFFFF},
        {VM32_LNOT, 0, 1},
        {VM32_LNOT, 0x80000000, 0},
        {VM32_NOT, 0, 0xFFFFFFFF},
    };
    for (const Case& c : cases)
        EXPECT_EQ(unary(c.op, c.v), c.r) << vm32_op(c.op).mnemonic << " " << std::hex << c.v;
}

// PUSH, POPACC and HALT make the count of 3.
TEST(Vm32Arithmetic, HaltReturnsAccSignedAndCountsItself) {
    Program p;
    p.push(0xFFFFFFFF);
    p.op(VM32_POPACC);
    p.op(VM32_HALT);
    std::int64_t icount = 0;
    EXPECT_EQ(p.run_it(&icount), -1);
    EXPECT_EQ(icount, 3);
}

}  // namespace
