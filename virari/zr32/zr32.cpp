// The ZR-32 CPU's loop frame: the run's state, the entry, the pacing checks and the exits
// around the handlers (handlers.inc), which run on the decoder's slots (decode.h).
//
// The registers, the pc and both counters live in locals while the guest runs and are written
// back to the Machine record at every exit and before every system call, the only places where
// anything else can look at them.
//
// The counters move a block at a time: entering a block adds the instruction count and the
// cycles of the rest of the block from the slot entered (ENTER).  Each place that looks at the
// counters inside a block takes back what has not run yet: the slot running knows the counts
// of the rest of its block, itself included.  The one comparison with the pacing threshold is
// made at the entry too, for the whole block.  When it says that the count reaches the
// threshold inside the block, the loop finds the instruction that reaches it (the block's
// cycles are fixed but for the extra cycle of a taken branch and a block instruction's groups,
// both at its end) and sets a trap in the slot after it: the check runs there, exactly where
// an instruction-at-a-time loop would run it.  A check due after a block's last instruction is
// made at the next block's entry; one due after a system call waits for the next instruction
// that completes.  The same trap can stop a run at any slot.
//
// A run with a stop request (Machine::control, a debugger's) costs the normal path nothing:
// the entry threshold is held at 0, so that every block entry goes the pacing way, where the
// requested instruction count is compared once per block and, when it falls inside the block,
// the trap is set after the instruction that reaches it; stop addresses are planted as H_STOP
// in their slots when a block is decoded, and looked at on the full path.  Pacing is then
// checked at block entries only: it sets the guest's pace, nothing the guest can see.
#include "virari/zr32/zr32.h"

#include <algorithm>
#include <cstring>

#include "virari/core/dispatch.h"
#include "virari/core/fault.h"
#include "virari/host/bytes.h"
#include "virari/isa/guest_arith.h"
#include "virari/isa/zr32_isa.h"
#include "virari/isa/zr32_semantics.h"
#include "virari/sys/syscall.h"
#include "virari/zr32/decode.h"
#include "virari/zr32/pacing.h"

namespace virari {

namespace {

using namespace zr32;

// The loads' and stores' accesses at host address p, little-endian.
std::uint32_t load_byte(const std::uint8_t* p) {
    return *p;
}
std::uint32_t load_byte_signed(const std::uint8_t* p) {
    return arith::sign_extend_byte(*p);
}
std::uint32_t load_half(const std::uint8_t* p) {
    return load_u16(p);
}
std::uint32_t load_half_signed(const std::uint8_t* p) {
    return arith::sign_extend_half(load_u16(p));
}
void store_byte(std::uint8_t* p, std::uint32_t v) {
    *p = std::uint8_t(v);
}
void store_half(std::uint8_t* p, std::uint32_t v) {
    store_u16(p, std::uint16_t(v));
}

// The longest run under a stop request that goes without a decoded table.
constexpr std::int64_t SHORT_CONTROLLED_RUN = 64;

template <bool THREADED>
int loop(Machine* m) {
    RunControl* const control = m->control;
    if (control) control->stopped = RUN_ENDED;
    Pacing pacing = pace_start(m->cycles);
    if (control && control->keep_pace == 2) {
        pacing.base_cycles = control->pace_cycles;
        pacing.base_tick = control->pace_tick;
    }
    // The threshold that block entries compare the cycles with: the pacing check's, or 0 while
    // a stop is requested.
    std::uint64_t next_check = control ? 0 : pacing.next_check;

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

    Slot spare[2];
    DecodedCode code;
    // A stop request a few instructions ahead (a debugger's steps) decodes nothing ahead: every
    // fetch goes the full way, and no table is set up for so few instructions.
    open_code(code, mem, mem_size, spare,
              !control || control->stop_icount - m->icount > SHORT_CONTROLLED_RUN);
    Slot* const slots = code.slots;
    const std::uint32_t window_words = code.window_words;
    // An instruction decoded outside the window (or run the full way), then two slots that
    // go on from its next pc.
    Slot stray[3] = {};
    stray[1].handler = stray[1].entry = stray[2].handler = stray[2].entry = H_OUTSIDE;

    std::uint32_t r[17];  // r0..r15 and the sink
    std::memcpy(r, m->regs, sizeof m->regs);
    r[0] = 0;
    r[SINK] = 0;
    std::uint32_t pc = m->pc;
    std::int64_t icount = m->icount;
    std::uint64_t cycles = m->cycles;
    Slot* e = stray;  // the instruction running

    int status = 0;
    std::int32_t stop_reason = RUN_ENDED;
    const char* fault_kind = nullptr;
    std::uint32_t fault_at = 0;
    // Set by a system call after which a pacing check is due: the check then waits for the
    // next instruction that completes.
    bool after_sys = false;

    // The pacing trap: the slot whose fall-through handler it took (nullptr: none set), and a
    // pair split so that the trap can stop between its two instructions.
    Slot* trap = nullptr;
    std::uint16_t trap_saved = 0;
    Slot* split = nullptr;
    std::uint16_t split_handler = 0, split_entry = 0, split_alone = 0;

    [[maybe_unused]] std::uint16_t dispatch_index = H_DECODE;
#if VIRARI_LABEL_VALUES
    // The label of each handler, by Handler (filled in the switch build too, which names the
    // labels no other way).
    [[maybe_unused]] void* labels[HANDLER_COUNT];
#define X_HANDLER(name) labels[name] = &&name;
    VIRARI_ZR32_HANDLER_NAMES
#undef X_HANDLER
#endif

#define DISPATCH(handler) VIRARI_DISPATCH(labels, handler)

    // The pc of the instruction running.
#define CURRENT_PC() (e->next_pc - 4u * e->w)

    // The slot after slot s's instruction, and the slot at byte offset `offset` in the table.
#define AFTER(s) reinterpret_cast<Slot*>(reinterpret_cast<char*>(s) + (s)->stride)
#define SLOT_AT(offset) reinterpret_cast<Slot*>(reinterpret_cast<char*>(slots) + (offset))

    // An instruction that goes on to the next word, in the same block.
#define NEXT()                \
    do {                      \
        e = AFTER(e);         \
        DISPATCH(e->handler); \
    } while (0)

    // Enters the block at `slot`: adds the counts of the rest of it, compares once with the
    // pacing threshold.
#define ENTER(slot)                            \
    do {                                       \
        e = (slot);                            \
        icount += e->count;                    \
        cycles += e->cycles;                   \
        if (cycles >= next_check) [[unlikely]] \
            goto pace_due;                     \
        DISPATCH(e->entry);                    \
    } while (0)

    // A control transfer to `target`: its slot when it is a word of the window, else the
    // full path (a misaligned target fails the same comparison).
#define GO(target)                                    \
    do {                                              \
        pc = (target);                                \
        const std::uint32_t index = window_index(pc); \
        if (index >= window_words) [[unlikely]]       \
            goto outside;                             \
        ENTER(slots + index);                         \
    } while (0)

    // A fault of the instruction running, which counts it but not its cycles.
#define FAULT(kind, at)         \
    do {                        \
        fault_at = (at);        \
        fault_kind = (kind);    \
        icount -= e->count - 1; \
        cycles -= e->cycles;    \
        pc = CURRENT_PC();      \
        goto fault;             \
    } while (0)

    // A pacing check with the counters as they stand after the instruction that reached the
    // threshold; `at_pc` is the next instruction's.  Fuzzing builds end a run after a budget
    // of instructions, looked at here so that every loop ends (a run with a stop request is
    // ended by its requested count instead).
#ifdef VIRARI_FUZZ_BUDGET
#define FUZZ_BUDGET(at_cycles, at_icount, at_pc)         \
    if (!control && (at_icount) >= VIRARI_FUZZ_BUDGET) { \
        cycles = (at_cycles);                            \
        icount = (at_icount);                            \
        pc = (at_pc);                                    \
        goto finish;                                     \
    }
#else
#define FUZZ_BUDGET(at_cycles, at_icount, at_pc)
#endif
#define PACE_AT(at_cycles, at_icount, at_pc)                                               \
    do {                                                                                   \
        if (!control || (at_cycles) >= pacing.next_check) pace_check(pacing, (at_cycles)); \
        next_check = control ? 0 : pacing.next_check;                                      \
        FUZZ_BUDGET(at_cycles, at_icount, at_pc)                                           \
    } while (0)

    // Sets the trap in the slot after instruction s (of the block being entered); a pair that
    // s begins runs split meanwhile, so that the trap can stop between its two instructions.
#define SET_TRAP(s)                                                         \
    do {                                                                    \
        trap = (s) + (s)->w;                                                \
        trap_saved = trap->handler;                                         \
        trap->handler = H_TRAP;                                             \
        if ((s)->entry >= FIRST_PAIR && (s)->entry <= LAST_PAIR) {          \
            split = (s);                                                    \
            split_handler = (s)->handler;                                   \
            split_entry = (s)->entry;                                       \
            split_alone = unpaired_handler(code, std::uint32_t((s)-slots)); \
            if ((s)->handler != H_HEAD) (s)->handler = split_alone;         \
            (s)->entry = split_alone;                                       \
        }                                                                   \
    } while (0)

    // A requested stop before the instruction running, whose block's counts from it on are
    // already added: they are taken back.
#define STOP_HERE(reason)       \
    do {                        \
        icount -= e->count;     \
        cycles -= e->cycles;    \
        pc = CURRENT_PC();      \
        stop_reason = (reason); \
        goto stopped;           \
    } while (0)

    // Puts back what the pacing trap took.  Either slot may have been emptied by a write
    // since; it then stays empty.
#define REMOVE_TRAP()                                                    \
    do {                                                                 \
        if (trap && trap->handler == H_TRAP) trap->handler = trap_saved; \
        trap = nullptr;                                                  \
        if (split && split->entry == split_alone) {                      \
            split->entry = split_entry;                                  \
            split->handler = split_handler;                              \
        }                                                                \
        split = nullptr;                                                 \
    } while (0)

    // After a write of n bytes at a by an instruction that does not end its block: a write into
    // decoded code ends the block there, with the counters taken back to this instruction.
#define STORED(a, n)                                                          \
    if (std::uint32_t((a)-GUEST_BASE) < code.span) [[unlikely]] {             \
        const std::uint32_t after = e->next_pc;                               \
        const std::int64_t rest_count = e->count - 1;                         \
        const std::uint64_t rest_cycles = e->count > 1 ? e[e->w].cycles : 0u; \
        if (forget_written(code, (a), (n))) {                                 \
            REMOVE_TRAP();                                                    \
            icount -= rest_count;                                             \
            cycles -= rest_cycles;                                            \
            GO(after);                                                        \
        }                                                                     \
    }
    // The same for an instruction that ends its block anyway.
#define FORGET(a, n)                                            \
    if (std::uint32_t((a)-GUEST_BASE) < code.span) [[unlikely]] \
    forget_written(code, (a), (n))

    // The stack push of CALL, ENTER and PUSH: the word at `at` (r13 - 4), which must lie at or
    // above the break and inside memory.  The caller moves r13.
#define PUSH_WORD(at, value)                               \
    do {                                                   \
        if ((at) < m->brk) FAULT(FAULT_STACK, (at));       \
        if (!within((at), span4)) FAULT(FAULT_SEGV, (at)); \
        store_u32(mem + (at), (value));                    \
    } while (0)

#define WRITE_BACK()                             \
    do {                                         \
        m->pc = pc;                              \
        m->icount = icount;                      \
        m->cycles = cycles;                      \
        std::memcpy(m->regs, r, sizeof m->regs); \
    } while (0)

    // The operands, formed from the registers as they stand before the instruction.
#define OP_A (r[e->rs1])
#define OP_B_R (r[e->rs2] + e->imm)
#define OP_B_I (e->imm)

    // A load of rd from `address` (valid when within `bound`), read by `read`.
#define LOAD(address, bound, read)                               \
    do {                                                         \
        const std::uint32_t load_at = (address);                 \
        if (!within(load_at, bound)) FAULT(FAULT_SEGV, load_at); \
        r[e->rd] = read(mem + load_at);                          \
    } while (0)

    // A near BR on condition `cond`, and the same as the second half of a pair.
#define BRANCH(cond)                                                \
    do {                                                            \
        if (isa::zr32_branch_taken((cond), r[e->rs1], r[e->rs2])) { \
            cycles += 1;                                            \
            ENTER(SLOT_AT(e->imm));                                 \
        }                                                           \
        ENTER(AFTER(e));                                            \
    } while (0)
#define PAIR_BRANCH(cond) \
    do {                  \
        ++e;              \
        BRANCH(cond);     \
    } while (0)

    // RET releasing `release` bytes of the caller's pushed arguments.
#define RETURN(release)                                 \
    do {                                                \
        const std::uint32_t s = r[13];                  \
        if (!within(s, span4)) FAULT(FAULT_SEGV, s);    \
        const std::uint32_t target = load_u32(mem + s); \
        r[13] = s + 4 + (release);                      \
        GO(target);                                     \
    } while (0)

    // ENTER with a frame of `size` bytes.  A frame reaching below the break faults with the
    // saved r12 and the new r12 in place.
#define FRAME(size)                                                    \
    do {                                                               \
        const std::uint32_t frame_size = (size);                       \
        const std::uint32_t saved_at = r[13] - 4;                      \
        PUSH_WORD(saved_at, r[12]);                                    \
        r[12] = saved_at;                                              \
        const std::uint32_t top = saved_at - frame_size;               \
        if (top < m->brk || top < GUEST_BASE) FAULT(FAULT_STACK, top); \
        r[13] = top;                                                   \
        STORED(saved_at, 4);                                           \
        NEXT();                                                        \
    } while (0)

    // BCOPY and BFILL of `length` bytes; both end their block.
#define BLOCK_COPY(length)                                                     \
    do {                                                                       \
        const std::uint32_t n = (length), dst = r[e->rd], src = OP_A;          \
        Slot* const next = e + e->w;                                           \
        if (n != 0) {                                                          \
            if (!fits(dst, n)) FAULT(FAULT_SEGV, dst);                         \
            if (!fits(src, n)) FAULT(FAULT_SEGV, src);                         \
            host::copy_bytes(mem + dst, mem + src, n); /* as the source was */ \
            FORGET(dst, n);                                                    \
        }                                                                      \
        cycles += (std::uint64_t{n} + 3) / 4;                                  \
        ENTER(next);                                                           \
    } while (0)
#define BLOCK_FILL(length)                                      \
    do {                                                        \
        const std::uint32_t n = (length), dst = r[e->rd];       \
        Slot* const next = e + e->w;                            \
        if (n != 0) {                                           \
            if (!fits(dst, n)) FAULT(FAULT_SEGV, dst);          \
            host::fill_bytes(mem + dst, std::uint8_t(OP_A), n); \
            FORGET(dst, n);                                     \
        }                                                       \
        cycles += (std::uint64_t{n} + 3) / 4;                   \
        ENTER(next);                                            \
    } while (0)

    if (pc & 3u) goto misaligned;  // the entry itself: nothing has run
    // A run that goes on from a stop address runs that instruction the full way, past its stop.
    if (control && stop_listed(*control, pc)) goto fetch;
    GO(pc);

    goto dispatch;  // not reached: names the switch's label for the threaded build too

    // The handlers: the cases of the switch build's one switch, the labels of the threaded
    // build's jumps.
dispatch:
    switch (dispatch_index) {
#include "virari/zr32/handlers.inc"
    }

pace_due : {
    if (control) goto control_due;
    // The block at e was entered and its counts added, and they reach the threshold.  First a
    // check owed to the instruction before the block (not to a system call).
    const std::uint64_t before = cycles - e->cycles;
    if (before >= next_check && !after_sys) {
        PACE_AT(before, icount - e->count,
                e == stray ? CURRENT_PC() : GUEST_BASE + 4u * std::uint32_t(e - slots));
    }
    // An empty or stray slot counts nothing: it makes its own checks as it enters its block.
    if (e->count == 0) DISPATCH(e->entry);
    after_sys = false;
    if (cycles >= next_check) {
        // The instruction of this block that reaches the threshold: the check follows it.
        std::uint64_t at = before;
        Slot* s = e;
        for (;;) {
            at += s->count == 1 ? s->cycles : s->cycles - s[s->w].cycles;
            if (at >= next_check || s->count == 1) break;
            s += s->w;
        }
        // Not the last: a trap in the next slot.  The last: the next block's entry makes the
        // check (a run that ends there makes none).
        if (s->count > 1) SET_TRAP(s);
    }
    DISPATCH(e->entry);
}

control_due : {
    // Every block entry while a stop is requested: the count before the block is compared with
    // the requested one, and a stop inside the block gets a trap after the instruction that
    // reaches it (instruction stop - before of the block).
    if (e->count == 0) DISPATCH(e->entry);
    after_sys = false;
    const std::int64_t before = icount - e->count;
    if (before >= control->stop_icount) STOP_HERE(STOPPED_COUNT);
    if (cycles - e->cycles >= pacing.next_check) pace_check(pacing, cycles - e->cycles);
    if (icount > control->stop_icount) {
        Slot* s = e;
        for (std::int64_t k = before + 1; k < control->stop_icount; ++k) s += s->w;
        SET_TRAP(s);
    }
    DISPATCH(e->entry);
}

outside:
    // Outside the window, misaligned, or run the full way: the plain fetch checks, decoded for
    // this time only.  A check owed to the instruction before comes first.
    if (cycles >= next_check && !after_sys) [[unlikely]]
        PACE_AT(cycles, icount, pc);
    if (control && (icount >= control->stop_icount || stop_listed(*control, pc))) {
        stop_reason = icount >= control->stop_icount ? STOPPED_COUNT : STOPPED_AT;
        goto stopped;
    }
fetch:
    if (pc & 3u) goto misaligned;
    if (!within(pc, span4)) goto fetch_fault;
    if (!decode_one(stray[0], mem, mem_size, pc, window_words)) goto long_fault;
    ENTER(stray);

    // ---- the exits ----
stopped:  // a requested stop: the record is whole and the run may go on
    WRITE_BACK();
    control->stopped = stop_reason;
    if (control->keep_pace) {
        control->keep_pace = 2;
        control->pace_cycles = pacing.base_cycles;
        control->pace_tick = pacing.base_tick;
    }
    close_code(code);
    return 0;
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
    close_code(code);
    return status;

#undef DISPATCH
#undef CURRENT_PC
#undef NEXT
#undef AFTER
#undef SLOT_AT
#undef ENTER
#undef GO
#undef FAULT
#undef FUZZ_BUDGET
#undef PACE_AT
#undef REMOVE_TRAP
#undef SET_TRAP
#undef STOP_HERE
#undef STORED
#undef FORGET
#undef PUSH_WORD
#undef WRITE_BACK
#undef OP_A
#undef OP_B_R
#undef OP_B_I
#undef LOAD
#undef BRANCH
#undef PAIR_BRANCH
#undef RETURN
#undef FRAME
#undef BLOCK_COPY
#undef BLOCK_FILL
}

}  // namespace

int run_zr32(Machine* m) {
    return loop<VIRARI_THREADED_PRODUCT>(m);
}

int run_zr32_switch(Machine* m) {
    return loop<false>(m);
}

}  // namespace virari
