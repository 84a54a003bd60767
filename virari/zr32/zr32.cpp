// The ZR-32 CPU: fetch, decode and execute until HALT, an ending system call or a fault.
//
// The registers, the pc and both counters live in locals while the guest runs and are written
// back to the Machine record at every exit and before every system call, the only places where
// anything else can look at them.  Every instruction costs one fetch bounds check, the field
// extraction and one indirect jump: a computed goto where the compiler takes label addresses
// (each handler ends with its own copy of the fetch and the jump, so the host predicts the
// successor of each opcode separately), otherwise a switch.  The handler bodies are written once
// and serve both forms; both dispatch tables are generated from the instruction-set list, and
// every cost is read from it.
#include "virari/zr32/zr32.h"

#include <cstring>

#include "virari/isa/guest_arith.h"
#include "virari/isa/zr32_isa.h"
#include "virari/loader/settings.h"
#include "virari/sys/syscall.h"
#include "virari/zr32/pacing.h"
#include "virari/zr32/stats.h"

#if defined(__GNUC__) && !defined(VIRARI_SWITCH_DISPATCH)
#define VIRARI_COMPUTED_GOTO 1
#else
#define VIRARI_COMPUTED_GOTO 0
#endif

namespace virari {

namespace {

// Cycles an opcode adds on top of its length in words.
constexpr std::uint32_t extra(unsigned opcode) {
    return isa::zr32_op(opcode).extra;
}

// BR conditions as the outcome each tests and whether it is negated: bits 0-2 pick one of the
// six outcomes formed below, bit 3 negates it.  Condition codes 11..15 never get here.
constexpr std::uint8_t NEGATE = 8;
enum Outcome : std::uint8_t { ALWAYS, EQ, LT, LE, LTU, LEU };
constexpr std::uint8_t cond_tests[16] = {
    /* BRA */ ALWAYS,
    /* BEQ */ EQ,
    /* BNE */ EQ | NEGATE,
    /* BLT */ LT,
    /* BGE */ LT | NEGATE,
    /* BLE */ LE,
    /* BGT */ LE | NEGATE,
    /* BLTU */ LTU,
    /* BGEU */ LTU | NEGATE,
    /* BLEU */ LEU,
    /* BGTU */ LEU | NEGATE,
};
static_assert(cond_tests[isa::COND_BGTU] == (LEU | NEGATE) && isa::ZR32_COND_COUNT == 11);

// Whether BR condition `cond` (0..10) holds for x and y, without a second indirect jump.
inline bool branch_taken(unsigned cond, std::uint32_t x, std::uint32_t y) {
    const std::uint32_t eq = x == y;
    const std::uint32_t lt = arith::lt_signed(x, y);
    const std::uint32_t ltu = x < y;
    const std::uint32_t outcomes =
        1u << ALWAYS | eq << EQ | lt << LT | (lt | eq) << LE | ltu << LTU | (ltu | eq) << LEU;
    const unsigned test = cond_tests[cond];
    return ((outcomes >> (test & 7u)) ^ (test >> 3)) & 1u;
}

}  // namespace

int run_zr32(Machine* m, std::uint64_t start_tick) {
    Pacing pacing = pace_start();
    std::uint64_t next_check = pacing.next_check;

    std::uint8_t* const mem = m->mem;
    const std::uint32_t mem_size = m->mem_size;
    // The guest address rule as one comparison: an access of n bytes at a is valid when
    // a - GUEST_BASE (which wraps high for a below GUEST_BASE) is at most mem_size - GUEST_BASE -
    // n, a bound that is negative, and so never met, when memory holds no such access.
    const auto span = [mem_size](std::uint32_t n) {
        return std::int64_t{mem_size} - std::int64_t{GUEST_BASE} - std::int64_t{n};
    };
    const auto within = [](std::uint32_t a, std::int64_t bound) {
        return std::int64_t{std::uint32_t(a - GUEST_BASE)} <= bound;
    };
    const std::int64_t span1 = span(1), span2 = span(2), span4 = span(4), span8 = span(8);
    // Block lengths vary: the end summed in 64 bits.
    const auto fits = [mem_size](std::uint32_t a, std::uint32_t n) {
        return a >= GUEST_BASE && std::uint64_t{a} + n <= mem_size;
    };

    std::uint32_t r[16];
    std::memcpy(r, m->regs, sizeof r);
    r[0] = 0;
    std::uint32_t pc = m->pc;
    std::int64_t icount = m->icount;
    std::uint64_t cycles = m->cycles;

    // The decoded instruction.  Declared up here because the handlers are reached by jumps.
    std::uint32_t word = 0;     // first word
    std::uint32_t imm = 0;      // imm13 sign-extended, or the second word
    std::uint32_t w = 0;        // length in words: 1, or 2 in the long form
    std::uint32_t next_pc = 0;  // pc + 4 * w
    unsigned rd = 0;
    std::uint32_t A = 0, B = 0, S = 0;  // rs1; rs2 + imm; A + B

    int status = 0;
    const char* fault_kind = nullptr;
    std::uint32_t fault_at = 0;

#define WRITE_BACK()                             \
    do {                                         \
        m->pc = pc;                              \
        m->icount = icount;                      \
        m->cycles = cycles;                      \
        std::memcpy(m->regs, r, sizeof m->regs); \
    } while (0)

    // Steps 1 to 4 of an instruction: fetch check, fetch (second word too in the long form),
    // count, operands.  Faults at the fetch are not counted.
#define FETCH()                              \
    if (!within(pc, span4)) [[unlikely]]     \
        goto fetch_fault;                    \
    word = load_u32(mem + pc);               \
    if (isa::zr32_long(word)) [[unlikely]] { \
        if (!within(pc, span8)) [[unlikely]] \
            goto long_fault;                 \
        imm = load_u32(mem + pc + 4);        \
        w = 2;                               \
        next_pc = pc + 8;                    \
    } else {                                 \
        imm = isa::zr32_imm13(word);         \
        w = 1;                               \
        next_pc = pc + 4;                    \
    }                                        \
    ++icount;                                \
    rd = isa::zr32_rd(word);                 \
    A = r[isa::zr32_rs1(word)];              \
    B = r[isa::zr32_rs2(word)] + imm;        \
    S = A + B;

#if VIRARI_COMPUTED_GOTO
    void* handlers[isa::ZR32_OPCODE_COUNT];
    for (void*& h : handlers) h = &&op_ILLEGAL;
#define VIRARI_ZR32_LABEL(num, name, fmt, wr, ex) handlers[num] = &&op_##name;
    VIRARI_ZR32_OPS(VIRARI_ZR32_LABEL)
#undef VIRARI_ZR32_LABEL
#define DISPATCH() goto* handlers[isa::zr32_opcode(word)]
#define NEXT()      \
    do {            \
        FETCH();    \
        DISPATCH(); \
    } while (0)
#else
#define VIRARI_ZR32_CASE(num, name, fmt, wr, ex) \
    case num:                                    \
        goto op_##name;
#define DISPATCH()                        \
    switch (isa::zr32_opcode(word)) {     \
        VIRARI_ZR32_OPS(VIRARI_ZR32_CASE) \
        default: goto op_ILLEGAL;         \
    }
#define NEXT() goto next_instruction
#endif

#define FAULT(kind, at)      \
    do {                     \
        fault_kind = (kind); \
        fault_at = (at);     \
        goto fault;          \
    } while (0)

    // Fuzzing builds end a run after a budget of instructions, looked at with the pacing so
    // that every loop ends; other builds have no such check.
#ifdef VIRARI_FUZZ_BUDGET
#define FUZZ_BUDGET() \
    if (icount >= VIRARI_FUZZ_BUDGET) goto finish
#else
#define FUZZ_BUDGET()
#endif
    // Steps 7 and 8: the cost, the new pc, the pacing check when due.
#define PACE()                               \
    if (cycles >= next_check) [[unlikely]] { \
        pace_check(pacing, cycles);          \
        next_check = pacing.next_check;      \
        FUZZ_BUDGET();                       \
    }
    // Completion of an instruction that goes on to the next word (always aligned).
#define COMPLETE(name)                         \
    do {                                       \
        cycles += w + extra(isa::ZR32_##name); \
        pc = next_pc;                          \
        PACE();                                \
        NEXT();                                \
    } while (0)
    // Completion with a result for rd; a result aimed at r0 is dropped.
#define RESULT(name, value)      \
    do {                         \
        if (rd) r[rd] = (value); \
        COMPLETE(name);          \
    } while (0)
    // Completion of a control transfer (plus `more` cycles), then the alignment check.
#define JUMP(name, target, more)                        \
    do {                                                \
        pc = (target);                                  \
        cycles += w + extra(isa::ZR32_##name) + (more); \
        PACE();                                         \
        if (pc & 3u) [[unlikely]]                       \
            goto misaligned;                            \
        NEXT();                                         \
    } while (0)

    if (pc & 3u) goto misaligned;  // the entry itself: nothing has run

#if !VIRARI_COMPUTED_GOTO
next_instruction:
#endif
    FETCH();
    DISPATCH();

    // ---- arithmetic and logic ----
op_ADD:
    RESULT(ADD, S);
op_SUB:
    RESULT(SUB, A - B);
op_RSUB:
    RESULT(RSUB, B - A);
op_MUL:
    RESULT(MUL, arith::mul(A, B));
op_DIV:
    if (B == 0) FAULT(FAULT_DIVIDE_ZR32, pc);
    RESULT(DIV, arith::div_signed(A, B));
op_REM:
    if (B == 0) FAULT(FAULT_DIVIDE_ZR32, pc);
    RESULT(REM, arith::rem_signed(A, B));
op_DIVU:
    if (B == 0) FAULT(FAULT_DIVIDE_ZR32, pc);
    RESULT(DIVU, arith::div_unsigned(A, B));
op_REMU:
    if (B == 0) FAULT(FAULT_DIVIDE_ZR32, pc);
    RESULT(REMU, arith::rem_unsigned(A, B));
op_AND:
    RESULT(AND, A & B);
op_OR:
    RESULT(OR, A | B);
op_XOR:
    RESULT(XOR, A ^ B);
op_SHL:
    RESULT(SHL, arith::shl(A, B));
op_SRA:
    RESULT(SRA, arith::sra(A, B));
op_SRL:
    RESULT(SRL, arith::srl(A, B));
op_SXB:
    RESULT(SXB, arith::sign_extend_byte(S));

    // ---- comparisons: 1 or 0 ----
op_SEQ:
    RESULT(SEQ, A == B);
op_SNE:
    RESULT(SNE, A != B);
op_SLT:
    RESULT(SLT, arith::lt_signed(A, B));
op_SLE:
    RESULT(SLE, arith::le_signed(A, B));
op_SGT:
    RESULT(SGT, arith::lt_signed(B, A));
op_SGE:
    RESULT(SGE, arith::le_signed(B, A));
op_SLTU:
    RESULT(SLTU, A < B);
op_SGEU:
    RESULT(SGEU, A >= B);

    // ---- loads and stores at S, any alignment ----
op_LB:
    if (!within(S, span1)) FAULT(FAULT_SEGV, S);
    RESULT(LB, arith::sign_extend_byte(mem[S]));
op_LBU:
    if (!within(S, span1)) FAULT(FAULT_SEGV, S);
    RESULT(LBU, mem[S]);
op_LH:
    if (!within(S, span2)) FAULT(FAULT_SEGV, S);
    RESULT(LH, arith::sign_extend_half(load_u16(mem + S)));
op_LHU:
    if (!within(S, span2)) FAULT(FAULT_SEGV, S);
    RESULT(LHU, load_u16(mem + S));
op_LW:
    if (!within(S, span4)) FAULT(FAULT_SEGV, S);
    RESULT(LW, load_u32(mem + S));
op_SB:
    if (!within(S, span1)) FAULT(FAULT_SEGV, S);
    mem[S] = std::uint8_t(r[rd]);
    COMPLETE(SB);
op_SH:
    if (!within(S, span2)) FAULT(FAULT_SEGV, S);
    store_u16(mem + S, std::uint16_t(r[rd]));
    COMPLETE(SH);
op_SW:
    if (!within(S, span4)) FAULT(FAULT_SEGV, S);
    store_u32(mem + S, r[rd]);
    COMPLETE(SW);

    // ---- control transfer ----
op_BR:
    // rd holds the condition; the target is pc-relative in words, or absolute in the long form.
    if (rd >= isa::ZR32_COND_COUNT) FAULT(FAULT_ILLEGAL, pc);
    if (branch_taken(rd, A, r[isa::zr32_rs2(word)])) JUMP(BR, w == 2 ? imm : pc + (imm << 2), 1);
    COMPLETE(BR);
op_CALL : {
    const std::uint32_t n = r[13] - 4;  // wraps below 4: then a segmentation fault, not overflow
    if (n < m->brk) FAULT(FAULT_STACK, n);
    if (!within(n, span4)) FAULT(FAULT_SEGV, n);
    store_u32(mem + n, next_pc);
    r[13] = n;
    JUMP(CALL, S, 0);
}
op_JMP:
    JUMP(JMP, S, 0);
op_RET : {
    const std::uint32_t s = r[13];
    if (!within(s, span4)) FAULT(FAULT_SEGV, s);
    const std::uint32_t target = load_u32(mem + s);
    r[13] = s + 4 + B;  // B releases the caller's pushed arguments
    JUMP(RET, target, 0);
}
op_ENTER : {
    const std::uint32_t n = r[13] - 4;
    if (n < m->brk) FAULT(FAULT_STACK, n);
    if (!within(n, span4)) FAULT(FAULT_SEGV, n);
    store_u32(mem + n, r[12]);
    r[12] = n;
    // A frame reaching below the break faults with the saved r12 and the new r12 in place.
    const std::uint32_t top = n - B;
    if (top < m->brk || top < GUEST_BASE) FAULT(FAULT_STACK, top);
    r[13] = top;
    COMPLETE(ENTER);
}
op_LEAVE : {
    const std::uint32_t f = r[12];
    if (!within(f, span8)) FAULT(FAULT_SEGV, f);
    r[12] = load_u32(mem + f);
    r[13] = f + 8;
    JUMP(LEAVE, load_u32(mem + f + 4), 0);
}
op_PUSH : {
    const std::uint32_t n = r[13] - 4;  // S was formed from the old r13
    if (n < m->brk) FAULT(FAULT_STACK, n);
    if (!within(n, span4)) FAULT(FAULT_SEGV, n);
    store_u32(mem + n, S);
    r[13] = n;
    COMPLETE(PUSH);
}
op_POP : {
    const std::uint32_t s = r[13];
    if (!within(s, span4)) FAULT(FAULT_SEGV, s);
    r[13] = s + 4;
    RESULT(POP, load_u32(mem + s));  // last, so POP r13 takes the popped word
}

    // ---- system call: cost first, pc past it, no pacing check after it ----
op_SYS : {
    cycles += w + extra(isa::ZR32_SYS);
    pc = next_pc;
    WRITE_BACK();
    const std::uint32_t args[5] = {r[1], r[2], r[3], r[4], r[5]};
    int end_run = 0;
    const std::int32_t result = syscall_(m, args, 5, &end_run);
    if (end_run) {
        status = result;
        goto finish;
    }
    r[1] = std::uint32_t(result);
    NEXT();
}

    // ---- blocks: one started group of 4 bytes costs one cycle ----
op_BCOPY : {
    const std::uint32_t n = B, dst = r[rd], src = A;
    if (n != 0) {
        if (!fits(dst, n)) FAULT(FAULT_SEGV, dst);
        if (!fits(src, n)) FAULT(FAULT_SEGV, src);
        std::memmove(mem + dst, mem + src, n);  // overlap copies the source as it was
    }
    cycles += (std::uint64_t{n} + 3) / 4;
    COMPLETE(BCOPY);
}
op_BFILL : {
    const std::uint32_t n = B, dst = r[rd];
    if (n != 0) {
        if (!fits(dst, n)) FAULT(FAULT_SEGV, dst);
        std::memset(mem + dst, int(A & 0xFFu), n);
    }
    cycles += (std::uint64_t{n} + 3) / 4;
    COMPLETE(BFILL);
}

    // ---- miscellaneous ----
op_CPUID:
    RESULT(CPUID, isa::ZR32_CPUID_VALUE);
op_RDCYC:
    RESULT(RDCYC, std::uint32_t(cycles));  // the count before this instruction's own cost
op_NOP:
    COMPLETE(NOP);
op_CLR:
    RESULT(CLR, 0u);
op_HALT:
    // Counted in both counters; the pc stays on the HALT.
    cycles += w + extra(isa::ZR32_HALT);
    status = std::int32_t(r[1]);
    goto finish;
op_ILLEGAL:
    FAULT(FAULT_ILLEGAL, pc);

    // ---- the exits ----
fetch_fault:
    FAULT(FAULT_SEGV, pc);
long_fault:
    FAULT(FAULT_SEGV, pc + 4);
misaligned:
    FAULT(FAULT_MISALIGNED, pc);  // pc already holds the misaligned target
fault:
    WRITE_BACK();
    status = report_fault(*m, fault_kind, fault_at, pc);
finish:
    WRITE_BACK();
    if (show_stats) print_zr32_stats(*m, start_tick);
    return status;

#undef WRITE_BACK
#undef FETCH
#undef DISPATCH
#undef NEXT
#undef FAULT
#undef PACE
#undef FUZZ_BUDGET
#undef COMPLETE
#undef RESULT
#undef JUMP
#if !VIRARI_COMPUTED_GOTO
#undef VIRARI_ZR32_CASE
#endif
}

}  // namespace virari
