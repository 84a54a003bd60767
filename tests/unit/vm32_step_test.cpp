// The stepper the translator runs untranslated instructions on: stepped to the end, a program
// must end exactly as the interpreter ends it (status, report, registers, count, memory), and
// every guest byte it writes, and every system call, must reach its hook.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "virari/core/machine.h"
#include "virari/isa/vm32_isa.h"
#include "virari/vm32/step.h"
#include "virari/vm32/vm32.h"

namespace {

using namespace virari;
using namespace virari::isa;
using Bytes = std::vector<std::uint8_t>;

// Code, data, break and stack share this space in rising order. The stack starts at the very end,
// so the first push lands at 0x2FFC.
constexpr std::uint32_t MEM_SIZE = 0x3000;
constexpr std::uint32_t CODE = 0x1000;
// Lies between the code and the break, so stores to it disturb neither the program nor the stack.
constexpr std::uint32_t DATA = 0x1800;
constexpr std::uint32_t BREAK = 0x2000;

// The three encoders give instructions of 1, 5 and 2 bytes, and the branch targets in the cases
// are sums of these lengths: CODE + 12 is past a PUSH, a CALL and the two one-byte instructions of
// halt.
Bytes op(std::uint8_t opcode) {
    return {opcode};
}
Bytes op(std::uint8_t opcode, std::uint32_t k) {
    return {opcode, std::uint8_t(k), std::uint8_t(k >> 8), std::uint8_t(k >> 16),
            std::uint8_t(k >> 24)};
}
Bytes sys(std::uint8_t count) {
    return {VM32_SYS, count};
}
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The machine holds a raw pointer into mem. Moving the whole struct keeps the vector's buffer and
// so the pointer, but a copy's machine would still point into the original's memory.
struct Ended {
    int status;
    std::string report;
    Machine m;
    Bytes mem;
};

// Sizes the memory before taking its address. The caller must not resize the vector while the
// machine is in use, or the pointer would dangle.
Machine machine_for(Bytes& mem, const Bytes& code) {
    mem.assign(MEM_SIZE, 0);
    for (std::size_t i = 0; i < code.size(); ++i) mem[CODE + i] = code[i];
    Machine m{};
    m.mem = mem.data();
    m.mem_size = MEM_SIZE;
    m.brk = BREAK;
    // Leaves the break 0x800 bytes to grow, exactly what the SBRK case asks for.
    m.heap_limit = 0x2800;
    m.pc = CODE;
    m.sp = MEM_SIZE;
    m.fp = MEM_SIZE;
    m.name = "t.zre";
    return m;
}

// Records what the hook is told, with writes kept in the order they arrive, since the second test
// compares the order as well as the contents.
struct Seen {
    std::vector<std::pair<std::uint32_t, std::uint64_t>> writes;
    int calls = 0;
};

// The lambdas capture nothing and get the record back through the context pointer, so seen must
// outlive every step made with this hook.
Vm32WriteHook hook_into(Seen& seen) {
    return Vm32WriteHook{[](void* c, std::uint32_t addr, std::uint64_t bytes) {
                             static_cast<Seen*>(c)->writes.emplace_back(addr, bytes);
                         },
                         [](void* c) { ++static_cast<Seen*>(c)->calls; }, &seen};
}

Ended interpreted(const Bytes& code) {
    Ended r;
    r.m = machine_for(r.mem, code);
    testing::internal::CaptureStderr();
    r.status = run(&r.m);
    r.report = testing::internal::GetCapturedStderr();
    return r;
}

// Runs the same start state as interpreted, one instruction at a time. The registers are held
// outside the machine and nothing here copies them back, so the comparisons of sp, fp and acc also
// require the stepper to have stored them by the time it stops.
Ended stepped(const Bytes& code, Seen& seen) {
    Ended r;
    r.m = machine_for(r.mem, code);
    Vm32Registers regs = vm32_registers(r.m);
    const Vm32WriteHook hook = hook_into(seen);
    // A value no program here ends with, so a stepper that stops without giving a status does not
    // pass for a normal end.
    r.status = -12345;
    testing::internal::CaptureStderr();
    // The limit keeps a stepper that never reports an end from hanging the test; the programs need
    // far fewer steps.
    for (int i = 0; i < 10000 && vm32_step(r.m, regs, hook, r.status) == Vm32Stepped::NEXT; ++i) {
    }
    r.report = testing::internal::GetCapturedStderr();
    return r;
}

// No results are written out, because the interpreter's own end is the expected value. The first
// program, for example, computes 7 * -3 = -21, shifts it right by 2 to -6 and negates it to 6. The
// faulting programs matter as much as the others, since their reports, counts and final registers
// must agree too.
TEST(Vm32Step, EndsEveryProgramAsTheInterpreterDoes) {
    const Bytes halt = op(VM32_POPACC) + op(VM32_HALT);
    const struct {
        const char* what;
        Bytes code;
    } cases[] = {
        {"arithmetic, folded to acc", op(VM32_PUSH, 7) + op(VM32_PUSH, 0xFFFFFFFD) + op(VM32_MUL) +
                                          op(VM32_PUSH, 2) + op(VM32_SRA) + op(VM32_NEG) + halt},
        {"0x80000000 / -1",
         op(VM32_PUSH, 0x80000000) + op(VM32_PUSH, 0xFFFFFFFF) + op(VM32_DIV) + halt},
        {"division by zero", op(VM32_PUSH, 1) + op(VM32_PUSH, 0) + op(VM32_REM) + halt},
        {"byte store and sign-extending load", op(VM32_PUSH, DATA) + op(VM32_PUSH, 0x1FF) +
                                                   op(VM32_STOREB) + op(VM32_DROP) +
                                                   op(VM32_PUSH, DATA) + op(VM32_LOADB) + halt},
        {"a word load straddling the end of memory",
         op(VM32_PUSH, MEM_SIZE - 3) + op(VM32_LOADW) + halt},
        {"CALL, ENTER, LEA, LEAVE", op(VM32_PUSH, 9) + op(VM32_CALL, CODE + 12) + halt +
                                        op(VM32_ENTER, 8) + op(VM32_PUSH, 5) + op(VM32_LEA, 4) +
                                        op(VM32_LOADW) + op(VM32_ADD) + op(VM32_LEAVE)},
        {"ENTER below the break", op(VM32_ENTER, MEM_SIZE - BREAK) + halt},
        {"conditional branches, taken and not",
         op(VM32_PUSH, 4) + op(VM32_PUSH, 0) + op(VM32_JZ, CODE + 17) + op(VM32_HALT) +
             op(VM32_HALT) + op(VM32_PUSH, 3) + op(VM32_PUSH, 1) + op(VM32_JNZ, CODE + 33) +
             op(VM32_HALT) + op(VM32_SWAP) + op(VM32_DUP) + halt},
        {"BCOPY, then one past the end of memory", op(VM32_PUSH, DATA) + op(VM32_PUSH, CODE) +
                                                       op(VM32_BCOPY, 16) + op(VM32_PUSH, CODE) +
                                                       op(VM32_BCOPY, MEM_SIZE) + halt},
        {"SBRK moves the break a push then meets", op(VM32_PUSH, 6) + op(VM32_PUSH, 0x800) +
                                                       sys(2) + op(VM32_ADJ, 0xFFFFFE00) +
                                                       op(VM32_PUSH, 1) + halt},
        {"the exit call", op(VM32_PUSH, 0) + op(VM32_PUSH, 42) + sys(2) + halt},
        {"a SYS count of zero", sys(0)},
        {"an illegal opcode", op(3)},
        {"a jump below the first page", op(VM32_JMP, 0x800)},
        {"a computed call to an instruction whose operand runs past memory",
         op(VM32_ADJ, 0xFFFFFFF0) + op(VM32_PUSH, MEM_SIZE - 2) + op(VM32_PUSH, VM32_PUSH) +
             op(VM32_STOREB) + op(VM32_DROP) + op(VM32_PUSH, MEM_SIZE - 2) + op(VM32_CALLI)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each run builds its own memory from the same code, so nothing stored by the first can
        // reach the second.
        const Ended want = interpreted(c.code);
        Seen seen;
        const Ended got = stepped(c.code, seen);
        EXPECT_EQ(got.status, want.status);
        EXPECT_EQ(got.report, want.report);
        EXPECT_EQ(got.m.pc, want.m.pc);
        EXPECT_EQ(got.m.sp, want.m.sp);
        EXPECT_EQ(got.m.fp, want.m.fp);
        EXPECT_EQ(got.m.acc, want.m.acc);
        EXPECT_EQ(got.m.icount, want.m.icount);
        EXPECT_EQ(got.m.brk, want.m.brk);
        // Compares all of memory, including values left in stack slots that have since been
        // popped.
        EXPECT_TRUE(got.mem == want.mem);
    }
}

// The expected addresses follow the stack. STOREB takes two slots and pushes its value back, so
// its result lands at MEM_SIZE - 4, where the address had been. The system call likewise puts its
// result in the slot that held its number.
TEST(Vm32Step, ReportsEveryWriteAndSystemCall) {
    const Bytes code = op(VM32_PUSH, DATA) + op(VM32_PUSH, 0xAB) + op(VM32_STOREB) +
                       op(VM32_PUSH, DATA + 8) + op(VM32_PUSH, DATA) + op(VM32_BCOPY, 3) +
                       op(VM32_PUSH, 10) + sys(1) + op(VM32_PUSH, 0) + op(VM32_BCOPY, 0) +
                       op(VM32_HALT);
    Seen seen;
    const Ended r = stepped(code, seen);
    // Nothing is popped into acc, so HALT returns its starting value of 0.
    EXPECT_EQ(r.status, 0);
    const std::vector<std::pair<std::uint32_t, std::uint64_t>> want = {
        {MEM_SIZE - 4, 4},   // PUSH DATA
        {MEM_SIZE - 8, 4},   // PUSH 0xAB
        {DATA, 1},           // STOREB
        {MEM_SIZE - 4, 4},   // its value pushed back
        {MEM_SIZE - 8, 4},   // PUSH DATA + 8
        {MEM_SIZE - 12, 4},  // PUSH DATA
        {DATA + 8, 3},       // BCOPY 3
        {MEM_SIZE - 8, 4},   // its destination pushed
        {MEM_SIZE - 12, 4},  // PUSH 10 (SYS_TIME)
        {MEM_SIZE - 12, 4},  // the call's result
        {MEM_SIZE - 16, 4},  // PUSH 0
        {MEM_SIZE - 12, 4},  // BCOPY 0 writes nothing but its result
    };
    // Equality of the lists rules out extra, missing and reordered reports, so a copy of length
    // zero must not appear as a write of its own.
    EXPECT_EQ(seen.writes, want);
    EXPECT_EQ(seen.calls, 1);
}

}  // namespace
