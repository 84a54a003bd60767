// The ZR-32 CPU: fetch, decode and execute until HALT, an ending system call or a fault.
//
// The registers, the pc and both counters live in locals while the guest runs and are written
// back to the Machine record at every exit and before every system call, the only places where
// anything else can look at them.
//
// Instructions are decoded once.  A side table holds one slot per word of a window of guest
// memory starting at GUEST_BASE; a slot is filled the first time the instruction at that word
// runs, with everything its execution needs: the handler (chosen by opcode, by branch condition
// and by whether rs2 is r0), the immediate (for a branch: the target), the next pc, the cost and
// the registers.  The loop runs on slots rather than on the pc: the next instruction is the slot
// w further on, and a slot inside the table is the decoded equivalent of a fetch that passed its
// bounds check.  A control transfer makes the one check, on its target, that finds its slot (a
// misaligned target or one outside the window fails it and takes the full path); two slots past
// the window's end, and past the slot of an instruction decoded outside it, lead there too.
// Each instruction ends in one indirect jump: a computed goto where the compiler takes label
// addresses (each handler ends with its own copy of the dispatch, so the host predicts the
// successor of each handler separately), otherwise a switch.  Instructions outside the window
// are decoded afresh every time they run.
//
// Code and data share memory, so every write into guest memory that reaches below the highest
// decoded word (stores, stack pushes, block instructions) empties the slots it touches, together
// with the slot one word below (a long-form instruction whose second word was hit); a system call
// may write anywhere and empties every decoded slot.  The next fetch of such a word decodes what
// memory then holds, exactly as if nothing had been kept.
#include "virari/zr32/zr32.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "virari/core/fault.h"
#include "virari/core/settings.h"
#include "virari/host/memory.h"
#include "virari/isa/guest_arith.h"
#include "virari/isa/zr32_isa.h"
#include "virari/sys/syscall.h"
#include "virari/zr32/pacing.h"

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

// Register index that results aimed at r0 are written to, so that no handler tests rd: r0 itself
// is never written and stays 0.
constexpr std::uint8_t SINK = 16;

// Guest bytes covered by the decoded-slot window at most (the table takes four times as much
// address space, touched only where code runs).
constexpr std::uint32_t WINDOW_MAX = 16u << 20;

// The instructions that run as one pair with a short BR right after them: those that end the
// loops and feed the tests of compiled code.  Every pair is a handler of its own, so the list
// is kept to what pays: more pairs make the loop's code larger and the rest slower.
#define VIRARI_ZR32_PAIR_OPS(X) X(ADD) X(SUB) X(AND) X(SRL) X(LBU) X(LW)

// The handlers an instruction can be decoded to.  Every opcode has two: _R forms B from rs2
// plus the immediate, _I (chosen when rs2 is r0) from the immediate alone.  BR has one handler
// per condition instead; its _R and _I handlers serve condition codes 11..15, which fault.
// A pair has one per first instruction and condition (H_ADD_BRA ... H_LW_BGTU), so neither
// half needs a look-up.  DECODE (0, the value of an empty slot) decodes the instruction first;
// OUTSIDE, in the slots that follow the window and a stray instruction, fetches it the full way.
enum Handler : std::int32_t {
    H_DECODE = 0,
    H_OUTSIDE,
#define VIRARI_ZR32_HANDLER(num, name, fmt, wr, ex) H_##name##_R, H_##name##_I,
    VIRARI_ZR32_OPS(VIRARI_ZR32_HANDLER)
#undef VIRARI_ZR32_HANDLER
#define VIRARI_ZR32_COND_HANDLER(code, name) H_BR_##name,
        VIRARI_ZR32_CONDS(VIRARI_ZR32_COND_HANDLER)
#undef VIRARI_ZR32_COND_HANDLER
#define VIRARI_ZR32_PAIR_ENUM(op, code, cond) H_##op##_##cond,
#define VIRARI_ZR32_PAIR_EACH(op) VIRARI_ZR32_CONDS_WITH(VIRARI_ZR32_PAIR_ENUM, op)
            VIRARI_ZR32_PAIR_OPS(VIRARI_ZR32_PAIR_EACH)
#undef VIRARI_ZR32_PAIR_EACH
#undef VIRARI_ZR32_PAIR_ENUM
                H_BR_FAR,
    H_CALL_NEAR,
    H_ILLEGAL,
    HANDLER_COUNT
};

// The _R handler of each opcode; illegal opcodes have H_ILLEGAL.
struct HandlerTable {
    std::int32_t of_op[isa::ZR32_OPCODE_COUNT];
    constexpr HandlerTable() : of_op{} {
        for (auto& h : of_op) h = H_ILLEGAL;
#define VIRARI_ZR32_HANDLER_ROW(num, name, fmt, wr, ex) of_op[num] = H_##name##_R;
        VIRARI_ZR32_OPS(VIRARI_ZR32_HANDLER_ROW)
#undef VIRARI_ZR32_HANDLER_ROW
    }
};
constexpr HandlerTable handler_table{};

// The pair handler for condition BRA of each opcode that pairs (the other conditions follow it
// in order); 0 for the rest.
struct PairTable {
    std::int32_t of_op[isa::ZR32_OPCODE_COUNT];
    constexpr PairTable() : of_op{} {
#define VIRARI_ZR32_PAIR_EACH(op) of_op[isa::ZR32_##op] = H_##op##_BRA;
        VIRARI_ZR32_PAIR_OPS(VIRARI_ZR32_PAIR_EACH)
#undef VIRARI_ZR32_PAIR_EACH
    }
};
constexpr PairTable pair_table{};

// One decoded instruction.
struct Slot {
    std::int32_t handler;   // a Handler
    std::uint32_t imm;      // imm13 sign-extended or the second word; BR: the target
    std::uint32_t next_pc;  // pc + 4 * w
    std::uint8_t rd;        // SINK when a result would go to r0
    std::uint8_t rs1;
    std::uint8_t rs2;
    std::uint8_t w;  // length in words: 1, or 2 in the long form
};
static_assert(sizeof(Slot) == 16);

// The word index of guest address a in the slot table, rotated so that a misaligned address, or
// one below GUEST_BASE, comes out at 2^30 or more: one comparison with the table's size tells a
// fetch that may use its slot.
constexpr std::uint32_t window_index(std::uint32_t a) {
    const std::uint32_t at = a - GUEST_BASE;
    return at >> 2 | at << 30;
}

// Whether BR condition `cond` (0..10) holds for x and y.
bool branch_taken(unsigned cond, std::uint32_t x, std::uint32_t y) {
    switch (cond) {
        case isa::COND_BRA: return true;
        case isa::COND_BEQ: return x == y;
        case isa::COND_BNE: return x != y;
        case isa::COND_BLT: return arith::lt_signed(x, y);
        case isa::COND_BGE: return !arith::lt_signed(x, y);
        case isa::COND_BLE: return arith::le_signed(x, y);
        case isa::COND_BGT: return !arith::le_signed(x, y);
        case isa::COND_BLTU: return x < y;
        case isa::COND_BGEU: return x >= y;
        case isa::COND_BLEU: return x <= y;
        default: return x > y;  // BGTU
    }
}

// Decodes the instruction at pc (whose first word is inside memory) into s.  Returns false when
// the long form's second word lies beyond memory.
bool decode(Slot& s, const std::uint8_t* mem, std::uint32_t mem_size, std::uint32_t pc,
            std::uint32_t window_words) {
    const std::uint32_t word = load_u32(mem + pc);
    const unsigned op = isa::zr32_opcode(word);
    std::uint32_t imm = isa::zr32_imm13(word);
    std::uint32_t w = 1;
    if (isa::zr32_long(word)) {
        if (std::uint64_t{pc} + 8 > mem_size) return false;
        imm = load_u32(mem + pc + 4);
        w = 2;
    }
    const isa::Zr32Op& info = isa::zr32_op(op);
    const unsigned rd = isa::zr32_rd(word), rs2 = isa::zr32_rs2(word);
    std::int32_t h = handler_table.of_op[op];
    if (info.format == isa::Zr32Format::Branch) {
        // rd holds the condition; the target is pc-relative in words, or absolute in the long form.
        imm = w == 2 ? imm : pc + (imm << 2);
        // A target whose slot is in the window is kept as its slot index; any other (outside
        // it, or misaligned) as the address, for the full path.
        const std::uint32_t index = window_index(imm);
        if (rd >= unsigned(isa::ZR32_COND_COUNT)) {
            // stays H_BR_R: faults
        } else if (index < window_words) {
            h = H_BR_BRA + std::int32_t(rd);
            imm = index;
        } else {
            h = H_BR_FAR;
        }
    } else if (op == isa::ZR32_CALL && rs2 == 0 && isa::zr32_rs1(word) == 0 &&
               window_index(imm) < window_words) {
        // A call to a fixed address in the window: its target's slot index.
        h = H_CALL_NEAR;
        imm = window_index(imm);
    } else if (h != H_ILLEGAL && rs2 == 0) {
        h += 1;  // the _I handler
    }
    s.handler = h;
    s.imm = imm;
    s.next_pc = pc + 4 * w;
    s.rd = std::uint8_t(info.writes_rd && rd == 0 ? SINK : rd);
    s.rs1 = std::uint8_t(isa::zr32_rs1(word));
    s.rs2 = std::uint8_t(rs2);
    s.w = std::uint8_t(w);
    return true;
}

}  // namespace

int run_zr32(Machine* m) {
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

    // The window of decoded slots: whole words from GUEST_BASE, inside memory.  Without room
    // for the table every instruction is decoded where it runs.
    std::uint32_t window_words = 0;
    if (mem_size > GUEST_BASE)
        window_words = std::min<std::uint32_t>(mem_size - GUEST_BASE, WINDOW_MAX) / 4;
    // Two more slots send a run off the window's end (the last word may be a long form).
    const std::size_t table_bytes = (std::size_t{window_words} + 2) * sizeof(Slot);
    Slot* slots = static_cast<Slot*>(host::allocate_zeroed(table_bytes));
    Slot stray[3] = {};  // an instruction decoded outside the window, then two OUTSIDE slots
    if (!slots) {
        window_words = 0;
        slots = stray + 1;  // nothing in the window: every fetch takes the full path
    }
    // Decoded slots lie in [decoded_lo, decoded_hi) (indices); decoded code reaches up to
    // GUEST_BASE + code_span (bytes, long forms' second words included).  Writes at or above
    // that address need no look at the table.
    std::uint32_t decoded_lo = window_words, decoded_hi = 0;
    std::uint32_t code_span = 0;

    std::uint32_t r[17];  // r0..r15 and the sink
    std::memcpy(r, m->regs, sizeof m->regs);
    r[0] = 0;
    r[SINK] = 0;
    std::uint32_t pc = m->pc;
    std::int64_t icount = m->icount;
    std::uint64_t cycles = m->cycles;
    Slot* e = stray;  // the instruction running

    int status = 0;
    const char* fault_kind = nullptr;
    std::uint32_t fault_at = 0;

#if VIRARI_COMPUTED_GOTO
    // The computed goto's labels, by Handler.
    void* labels[HANDLER_COUNT];
    labels[H_DECODE] = &&h_DECODE;
    labels[H_OUTSIDE] = &&h_OUTSIDE;
#define VIRARI_ZR32_LABEL(num, name, fmt, wr, ex) \
    labels[H_##name##_R] = &&h_##name##_R;        \
    labels[H_##name##_I] = &&h_##name##_I;
    VIRARI_ZR32_OPS(VIRARI_ZR32_LABEL)
#undef VIRARI_ZR32_LABEL
#define VIRARI_ZR32_COND_LABEL(c, name) labels[H_BR_##name] = &&h_BR_##name;
    VIRARI_ZR32_CONDS(VIRARI_ZR32_COND_LABEL)
#undef VIRARI_ZR32_COND_LABEL
#define VIRARI_ZR32_PAIR_LABEL(op, c, cond) labels[H_##op##_##cond] = &&h_##op##_##cond;
#define VIRARI_ZR32_PAIR_EACH(op) VIRARI_ZR32_CONDS_WITH(VIRARI_ZR32_PAIR_LABEL, op)
    VIRARI_ZR32_PAIR_OPS(VIRARI_ZR32_PAIR_EACH)
#undef VIRARI_ZR32_PAIR_EACH
#undef VIRARI_ZR32_PAIR_LABEL
    labels[H_BR_FAR] = &&h_BR_FAR;
    labels[H_CALL_NEAR] = &&h_CALL_NEAR;
    labels[H_ILLEGAL] = &&h_ILLEGAL;
#define DISPATCH() goto* labels[e->handler]
#else
// clang-format off
#define VIRARI_ZR32_CASE(num, name, fmt, wr, ex) \
    case H_##name##_R: goto h_##name##_R;        \
    case H_##name##_I: goto h_##name##_I;
#define VIRARI_ZR32_COND_CASE(c, name) \
    case H_BR_##name: goto h_BR_##name;
#define VIRARI_ZR32_PAIR_CASE(op, c, cond) \
    case H_##op##_##cond: goto h_##op##_##cond;
// clang-format on
#define DISPATCH() goto dispatch
#define SWITCH_DISPATCH()                               \
    switch (e->handler) {                               \
        case H_DECODE: goto h_DECODE;                   \
        case H_OUTSIDE: goto h_OUTSIDE;                 \
        case H_BR_FAR: goto h_BR_FAR;                   \
        case H_CALL_NEAR:                               \
            goto h_CALL_NEAR;                           \
            VIRARI_ZR32_OPS(VIRARI_ZR32_CASE)           \
            VIRARI_ZR32_CONDS(VIRARI_ZR32_COND_CASE)    \
            VIRARI_ZR32_PAIR_OPS(VIRARI_ZR32_PAIR_EACH) \
        default: goto h_ILLEGAL;                        \
    }
#endif

    // The ends of the window and of the stray instruction lead to the full fetch.
    slots[window_words].handler = slots[window_words + 1].handler = H_OUTSIDE;
    stray[1].handler = stray[2].handler = H_OUTSIDE;

#define WRITE_BACK()                             \
    do {                                         \
        m->pc = pc;                              \
        m->icount = icount;                      \
        m->cycles = cycles;                      \
        std::memcpy(m->regs, r, sizeof m->regs); \
    } while (0)

    // The pc of the instruction running.
#define CURRENT_PC() (e->next_pc - 4u * e->w)

    // A control transfer's fetch check: the target's slot, found by its word index in the window,
    // rotated so that a misaligned target or one outside the window fails the one comparison
    // and takes the full path.
#define GO(target)                                    \
    do {                                              \
        pc = (target);                                \
        const std::uint32_t index = window_index(pc); \
        if (index >= window_words) [[unlikely]]       \
            goto outside;                             \
        e = slots + index;                            \
        DISPATCH();                                   \
    } while (0)

    // A fault of a fetched instruction, which counts it.
#define FAULT(kind, at)      \
    do {                     \
        ++icount;            \
        fault_kind = (kind); \
        fault_at = (at);     \
        pc = CURRENT_PC();   \
        goto fault;          \
    } while (0)

    // Fuzzing builds end a run after a budget of instructions, looked at with the pacing so
    // that every loop ends; other builds have no such check.
#ifdef VIRARI_FUZZ_BUDGET
#define FUZZ_BUDGET(new_pc)             \
    if (icount >= VIRARI_FUZZ_BUDGET) { \
        pc = (new_pc);                  \
        goto finish;                    \
    }
#else
#define FUZZ_BUDGET(new_pc)
#endif
    // Step 8: the pacing check when due.
#define PACE(new_pc)                         \
    if (cycles >= next_check) [[unlikely]] { \
        pace_check(pacing, cycles);          \
        next_check = pacing.next_check;      \
        FUZZ_BUDGET(new_pc);                 \
    }
    // Completion of an instruction that goes on to the next word: its cost (w plus the opcode's
    // EXTRA), the pacing check, the slot w further on.
#define COMPLETE()                    \
    do {                              \
        ++icount;                     \
        const std::uint32_t w = e->w; \
        cycles += w + EXTRA;          \
        PACE(e->next_pc);             \
        e += w;                       \
        DISPATCH();                   \
    } while (0)
    // Completion with a result for rd (the sink when rd is r0).
#define RESULT(value)       \
    do {                    \
        r[e->rd] = (value); \
        COMPLETE();         \
    } while (0)
    // Completion of a control transfer (plus `more` cycles), then the target's fetch check.
#define JUMP(target, more)                 \
    do {                                   \
        ++icount;                          \
        const std::uint32_t to = (target); \
        cycles += e->w + EXTRA + (more);   \
        PACE(to);                          \
        GO(to);                            \
    } while (0)
    // Completion of a taken BR whose target slot index is in imm.
#define NEAR_JUMP()                     \
    do {                                \
        ++icount;                       \
        cycles += e->w + EXTRA + 1;     \
        PACE(GUEST_BASE + 4u * e->imm); \
        e = slots + e->imm;             \
        DISPATCH();                     \
    } while (0)
    // After a write of n bytes at a (inside memory): empties the slots of the words it touched
    // and of the word below, which may hold a long form whose second word was hit.
#define WROTE(a, n)                                             \
    if (std::uint32_t((a)-GUEST_BASE) < code_span) [[unlikely]] \
    forget(a, n)

    const auto forget = [&](std::uint32_t a, std::uint32_t n) {
        const std::uint32_t first = (a - GUEST_BASE) >> 2;
        const std::uint64_t last = (std::uint64_t{a} + n - 1 - GUEST_BASE) >> 2;
        const std::uint32_t from = std::max(first ? first - 1 : 0u, decoded_lo);
        const std::uint32_t to = std::uint32_t(std::min<std::uint64_t>(last + 1, decoded_hi));
        for (std::uint32_t i = from; i < to; ++i) slots[i].handler = 0;
    };

    // Operands, formed before the handler runs: _R with rs2, _I with the immediate alone.
#define OPERANDS_R                                               \
    [[maybe_unused]] const std::uint32_t A = r[e->rs1];          \
    [[maybe_unused]] const std::uint32_t B = r[e->rs2] + e->imm; \
    [[maybe_unused]] const std::uint32_t S = A + B;
#define OPERANDS_I                                      \
    [[maybe_unused]] const std::uint32_t A = r[e->rs1]; \
    [[maybe_unused]] const std::uint32_t B = e->imm;    \
    [[maybe_unused]] const std::uint32_t S = A + B;
    // A handler written once, stamped out for both operand forms; EXTRA is its opcode's cycles
    // on top of w.
#define HANDLER(name, ...)                                       \
    h_##name##_R : {                                             \
        constexpr std::uint32_t EXTRA = extra(isa::ZR32_##name); \
        OPERANDS_R __VA_ARGS__                                   \
    }                                                            \
    h_##name##_I : {                                             \
        constexpr std::uint32_t EXTRA = extra(isa::ZR32_##name); \
        OPERANDS_I __VA_ARGS__                                   \
    }

    if (pc & 3u) goto misaligned;  // the entry itself: nothing has run
    GO(pc);

#if !VIRARI_COMPUTED_GOTO
#define VIRARI_ZR32_PAIR_EACH(op) VIRARI_ZR32_CONDS_WITH(VIRARI_ZR32_PAIR_CASE, op)
dispatch:
    SWITCH_DISPATCH();
#undef VIRARI_ZR32_PAIR_EACH
#endif

    // ---- fetch and decode ----
h_DECODE : {
    // An empty slot in the window: the word is inside memory.
    const std::uint32_t index = std::uint32_t(e - slots);
    pc = GUEST_BASE + 4u * index;
    if (!decode(*e, mem, mem_size, pc, window_words)) goto long_fault;
    decoded_lo = std::min(decoded_lo, index);
    decoded_hi = std::max(decoded_hi, index + 1);
    code_span = std::max(code_span, e->next_pc - GUEST_BASE);
    // A short instruction of the pair list followed by a short BR (the end of a loop, a test
    // and its branch) runs as one pair from the first slot, the BR's fields read from its own
    // slot.  Both words being short, any write to either empties the first slot.
    const std::int32_t pair = pair_table.of_op[isa::zr32_opcode(load_u32(mem + pc))];
    if (pair != 0 && e->w == 1 && index + 1 < window_words) {
        const std::uint32_t next = load_u32(mem + pc + 4);
        const unsigned cond = isa::zr32_rd(next);
        if (isa::zr32_opcode(next) == isa::ZR32_BR && !isa::zr32_long(next) &&
            cond < unsigned(isa::ZR32_COND_COUNT)) {
            decode(e[1], mem, mem_size, pc + 4, window_words);  // short: cannot fail
            decoded_hi = std::max(decoded_hi, index + 2);
            code_span = std::max(code_span, e[1].next_pc - GUEST_BASE);
            if (e[1].handler != H_BR_FAR) e->handler = pair + std::int32_t(cond);
        }
    }
    DISPATCH();
}
h_OUTSIDE:
    // Run off the window's end, or past a stray instruction.
    pc = e == stray + 1 || e == stray + 2 ? stray[0].next_pc
                                          : GUEST_BASE + 4u * std::uint32_t(e - slots);
outside:
    // Outside the window (or misaligned): the plain fetch checks, decoded for this time only.
    if (pc & 3u) goto misaligned;
    if (!within(pc, span4)) goto fetch_fault;
    if (!decode(stray[0], mem, mem_size, pc, window_words)) goto long_fault;
    e = stray;
    DISPATCH();

    // ---- arithmetic, logic, comparisons (1 or 0) and loads at S (any alignment) ----
    // Each is written once as the step that leaves its result in rd, then stamped out as a
    // handler of its own and as the first half of its pairs with BR.
#define STEP_ADD r[e->rd] = S;
#define STEP_SUB r[e->rd] = A - B;
#define STEP_RSUB r[e->rd] = B - A;
#define STEP_MUL r[e->rd] = arith::mul(A, B);
#define STEP_DIVIDE(op)                                 \
    if (B == 0) FAULT(FAULT_DIVIDE_ZR32, CURRENT_PC()); \
    r[e->rd] = arith::op(A, B);
#define STEP_DIV STEP_DIVIDE(div_signed)
#define STEP_REM STEP_DIVIDE(rem_signed)
#define STEP_DIVU STEP_DIVIDE(div_unsigned)
#define STEP_REMU STEP_DIVIDE(rem_unsigned)
#define STEP_AND r[e->rd] = A & B;
#define STEP_OR r[e->rd] = A | B;
#define STEP_XOR r[e->rd] = A ^ B;
#define STEP_SHL r[e->rd] = arith::shl(A, B);
#define STEP_SRA r[e->rd] = arith::sra(A, B);
#define STEP_SRL r[e->rd] = arith::srl(A, B);
#define STEP_SXB r[e->rd] = arith::sign_extend_byte(S);
#define STEP_SEQ r[e->rd] = A == B;
#define STEP_SNE r[e->rd] = A != B;
#define STEP_SLT r[e->rd] = arith::lt_signed(A, B);
#define STEP_SLE r[e->rd] = arith::le_signed(A, B);
#define STEP_SGT r[e->rd] = arith::lt_signed(B, A);
#define STEP_SGE r[e->rd] = arith::le_signed(B, A);
#define STEP_SLTU r[e->rd] = A < B;
#define STEP_SGEU r[e->rd] = A >= B;
#define STEP_LOAD(span, value)                  \
    if (!within(S, span)) FAULT(FAULT_SEGV, S); \
    r[e->rd] = (value);
#define STEP_LB STEP_LOAD(span1, arith::sign_extend_byte(mem[S]))
#define STEP_LBU STEP_LOAD(span1, mem[S])
#define STEP_LH STEP_LOAD(span2, arith::sign_extend_half(load_u16(mem + S)))
#define STEP_LHU STEP_LOAD(span2, load_u16(mem + S))
#define STEP_LW STEP_LOAD(span4, load_u32(mem + S))
#define ALONE(op) HANDLER(op, STEP_##op COMPLETE();)
    ALONE(ADD)
    ALONE(SUB)
    ALONE(RSUB)
    ALONE(MUL)
    ALONE(DIV)
    ALONE(REM)
    ALONE(DIVU)
    ALONE(REMU)
    ALONE(AND)
    ALONE(OR)
    ALONE(XOR)
    ALONE(SHL)
    ALONE(SRA)
    ALONE(SRL)
    ALONE(SXB)
    ALONE(SEQ)
    ALONE(SNE)
    ALONE(SLT)
    ALONE(SLE)
    ALONE(SGT)
    ALONE(SGE)
    ALONE(SLTU)
    ALONE(SGEU)
    ALONE(LB)
    ALONE(LBU)
    ALONE(LH)
    ALONE(LHU)
    ALONE(LW)
#undef ALONE

    // ---- stores at S, any alignment ----
    HANDLER(SB, if (!within(S, span1)) FAULT(FAULT_SEGV, S); mem[S] = std::uint8_t(r[e->rd]);
            WROTE(S, 1); COMPLETE();)
    HANDLER(SH, if (!within(S, span2)) FAULT(FAULT_SEGV, S);
            store_u16(mem + S, std::uint16_t(r[e->rd])); WROTE(S, 2); COMPLETE();)
    HANDLER(SW, if (!within(S, span4)) FAULT(FAULT_SEGV, S); store_u32(mem + S, r[e->rd]);
            WROTE(S, 4); COMPLETE();)

    // ---- control transfer ----
    // BR: one handler per condition, comparing rs1 with rs2; taken costs one cycle more.
#define TAKEN_BRA true
#define TAKEN_BEQ X == Y
#define TAKEN_BNE X != Y
#define TAKEN_BLT arith::lt_signed(X, Y)
#define TAKEN_BGE !arith::lt_signed(X, Y)
#define TAKEN_BLE arith::le_signed(X, Y)
#define TAKEN_BGT !arith::le_signed(X, Y)
#define TAKEN_BLTU X < Y
#define TAKEN_BGEU X >= Y
#define TAKEN_BLEU X <= Y
#define TAKEN_BGTU X > Y
#define BRANCH_HALF(cond)                                    \
    {                                                        \
        constexpr std::uint32_t EXTRA = extra(isa::ZR32_BR); \
        [[maybe_unused]] const std::uint32_t X = r[e->rs1];  \
        [[maybe_unused]] const std::uint32_t Y = r[e->rs2];  \
        if (TAKEN_##cond) NEAR_JUMP();                       \
        COMPLETE();                                          \
    }
#define BRANCH(c, cond) h_BR_##cond : BRANCH_HALF(cond)
    VIRARI_ZR32_CONDS(BRANCH)
h_BR_FAR : {
    // A target outside the window or misaligned: the condition from rd, the address in imm.
    constexpr std::uint32_t EXTRA = extra(isa::ZR32_BR);
    if (branch_taken(e->rd, r[e->rs1], r[e->rs2])) JUMP(e->imm, 1);
    COMPLETE();
}
// A pair: its first instruction (B from rs2 plus the immediate serves both operand forms:
// rs2 is r0 in the _I form), completed, then the BR in the next slot, each counted, costed
// and paced in turn, with one dispatch for the two.
#define FIRST_HALF(op)                                         \
    do {                                                       \
        constexpr std::uint32_t EXTRA = extra(isa::ZR32_##op); \
        OPERANDS_R                                             \
        STEP_##op;                                             \
        ++icount;                                              \
        cycles += 1 + EXTRA;                                   \
        PACE(e->next_pc);                                      \
        ++e;                                                   \
    } while (0)
#define PAIR(op, c, cond) \
    h_##op##_##cond : {   \
        FIRST_HALF(op);   \
        BRANCH_HALF(cond) \
    }
#define VIRARI_ZR32_PAIR_EACH(op) VIRARI_ZR32_CONDS_WITH(PAIR, op)
    VIRARI_ZR32_PAIR_OPS(VIRARI_ZR32_PAIR_EACH)
#undef VIRARI_ZR32_PAIR_EACH
h_BR_R:  // condition codes 11..15
h_BR_I:
    FAULT(FAULT_ILLEGAL, CURRENT_PC());

    HANDLER(CALL, {
        const std::uint32_t n = r[13] - 4;  // wraps below 4: then a segmentation fault
        if (n < m->brk) FAULT(FAULT_STACK, n);
        if (!within(n, span4)) FAULT(FAULT_SEGV, n);
        store_u32(mem + n, e->next_pc);
        r[13] = n;
        WROTE(n, 4);
        JUMP(S, 0);
    })
h_CALL_NEAR : {
    constexpr std::uint32_t EXTRA = extra(isa::ZR32_CALL);
    const std::uint32_t n = r[13] - 4;
    if (n < m->brk) FAULT(FAULT_STACK, n);
    if (!within(n, span4)) FAULT(FAULT_SEGV, n);
    store_u32(mem + n, e->next_pc);
    r[13] = n;
    WROTE(n, 4);
    ++icount;
    cycles += e->w + EXTRA;
    PACE(GUEST_BASE + 4u * e->imm);
    e = slots + e->imm;
    DISPATCH();
}
    HANDLER(JMP, JUMP(S, 0);)
    HANDLER(RET, {
        const std::uint32_t s = r[13];
        if (!within(s, span4)) FAULT(FAULT_SEGV, s);
        const std::uint32_t target = load_u32(mem + s);
        r[13] = s + 4 + B;  // B releases the caller's pushed arguments
        JUMP(target, 0);
    })
    HANDLER(ENTER, {
        const std::uint32_t n = r[13] - 4;
        if (n < m->brk) FAULT(FAULT_STACK, n);
        if (!within(n, span4)) FAULT(FAULT_SEGV, n);
        store_u32(mem + n, r[12]);
        r[12] = n;
        WROTE(n, 4);
        // A frame reaching below the break faults with the saved r12 and the new r12 in place.
        const std::uint32_t top = n - B;
        if (top < m->brk || top < GUEST_BASE) FAULT(FAULT_STACK, top);
        r[13] = top;
        COMPLETE();
    })
    HANDLER(LEAVE, {
        const std::uint32_t f = r[12];
        if (!within(f, span8)) FAULT(FAULT_SEGV, f);
        r[12] = load_u32(mem + f);
        r[13] = f + 8;
        JUMP(load_u32(mem + f + 4), 0);
    })
    HANDLER(PUSH, {
        const std::uint32_t n = r[13] - 4;  // S was formed from the old r13
        if (n < m->brk) FAULT(FAULT_STACK, n);
        if (!within(n, span4)) FAULT(FAULT_SEGV, n);
        store_u32(mem + n, S);
        r[13] = n;
        WROTE(n, 4);
        COMPLETE();
    })
    HANDLER(POP, {
        const std::uint32_t s = r[13];
        if (!within(s, span4)) FAULT(FAULT_SEGV, s);
        r[13] = s + 4;
        RESULT(load_u32(mem + s));  // last, so POP r13 takes the popped word
    })

    // ---- system call: cost first, pc past it, no pacing check after it ----
    HANDLER(SYS, {
        ++icount;
        cycles += e->w + EXTRA;
        pc = e->next_pc;
        WRITE_BACK();
        const std::uint32_t args[5] = {r[1], r[2], r[3], r[4], r[5]};
        int end_run = 0;
        const std::int32_t result = syscall_(m, args, 5, &end_run);
        if (end_run) {
            status = result;
            goto finish;
        }
        r[1] = std::uint32_t(result);
        // The call may have written guest memory anywhere: nothing decoded is kept.
        if (decoded_lo < decoded_hi)
            std::memset(static_cast<void*>(slots + decoded_lo), 0,
                        (decoded_hi - decoded_lo) * sizeof(Slot));
        decoded_lo = window_words;
        decoded_hi = 0;
        code_span = 0;
        GO(pc);
    })

    // ---- blocks: one started group of 4 bytes costs one cycle ----
    HANDLER(BCOPY, {
        const std::uint32_t n = B, dst = r[e->rd], src = A;
        if (n != 0) {
            if (!fits(dst, n)) FAULT(FAULT_SEGV, dst);
            if (!fits(src, n)) FAULT(FAULT_SEGV, src);
            std::memmove(mem + dst, mem + src, n);  // overlap copies the source as it was
            WROTE(dst, n);
        }
        cycles += (std::uint64_t{n} + 3) / 4;
        COMPLETE();
    })
    HANDLER(BFILL, {
        const std::uint32_t n = B, dst = r[e->rd];
        if (n != 0) {
            if (!fits(dst, n)) FAULT(FAULT_SEGV, dst);
            std::memset(mem + dst, int(A & 0xFFu), n);
            WROTE(dst, n);
        }
        cycles += (std::uint64_t{n} + 3) / 4;
        COMPLETE();
    })

    // ---- miscellaneous ----
    HANDLER(CPUID, RESULT(isa::ZR32_CPUID_VALUE);)
    HANDLER(RDCYC, RESULT(std::uint32_t(cycles));)  // the count before this instruction's cost
    HANDLER(NOP, COMPLETE();)
    HANDLER(CLR, RESULT(0u);)
    HANDLER(HALT, {
        // Counted in both counters; the pc stays on the HALT.
        ++icount;
        cycles += e->w + EXTRA;
        pc = CURRENT_PC();
        status = std::int32_t(r[1]);
        goto finish;
    })
h_ILLEGAL:
    FAULT(FAULT_ILLEGAL, CURRENT_PC());

    // ---- the exits ----
fetch_fault:  // not counted
    fault_kind = FAULT_SEGV;
    fault_at = pc;
    goto fault;
long_fault:  // not counted
    fault_kind = FAULT_SEGV;
    fault_at = pc + 4;
    goto fault;
misaligned:  // pc already holds the misaligned target
    fault_kind = FAULT_MISALIGNED;
    fault_at = pc;
fault:
    WRITE_BACK();
    status = report_fault(*m, fault_kind, fault_at, pc);
finish:
    WRITE_BACK();
    if (slots != stray + 1) host::free_zeroed(slots, table_bytes);
    return status;

#undef WRITE_BACK
#undef DISPATCH
#undef GO
#undef CURRENT_PC
#undef FAULT
#undef PACE
#undef FUZZ_BUDGET
#undef COMPLETE
#undef RESULT
#undef JUMP
#undef NEAR_JUMP
#undef WROTE
#undef OPERANDS_R
#undef OPERANDS_I
#undef HANDLER
#undef BRANCH
#undef BRANCH_HALF
#undef FIRST_HALF
#undef PAIR
#if !VIRARI_COMPUTED_GOTO
#undef SWITCH_DISPATCH
#undef VIRARI_ZR32_CASE
#undef VIRARI_ZR32_COND_CASE
#endif
}

}  // namespace virari
