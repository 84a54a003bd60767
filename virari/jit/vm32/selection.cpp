// Selections.  A short forward branch whose ways cannot fault or leave the block compiles both
// ways one after the other, neither writing memory; conditional moves at the join (join.cpp)
// keep the results and the count of the way the branch would have taken.  A way may hold only
// instructions that compute and store to the frame; one that would need to write memory, leave
// the block or take a register another value holds refuses the selection, which then leaves
// no trace (the branch compiles as any other).
#include "virari/jit/vm32/translator.h"

#if VIRARI_HAS_TRANSLATOR

#include <algorithm>

namespace virari::jit::vm32 {

namespace {

// The instructions a way of a selection may hold.
bool selectable(u32 op) {
    switch (op) {
        case isa::VM32_PUSH:
        case isa::VM32_LEA:
        case isa::VM32_LOADB:
        case isa::VM32_LOADW:
        case isa::VM32_STOREB:
        case isa::VM32_STOREW:
        case isa::VM32_DUP:
        case isa::VM32_DROP:
        case isa::VM32_SWAP:
        case isa::VM32_SXB:
        case isa::VM32_NEG:
        case isa::VM32_LNOT:
        case isa::VM32_NOT:
        case isa::VM32_PUSHACC:
        case isa::VM32_ADJ: return true;
        default: return op >= isa::VM32_FIRST_BINARY && op <= isa::VM32_LAST_BINARY;
    }
}

}  // namespace

// The host registers the values of a state hold.
u32 regs_of(const Tracking& st) {
    u32 regs = 0;
    for (int i = st.lo; i < st.hi; ++i)
        if (st.slots[i].tracked && holds_reg(st.slots[i].v)) regs |= 1u << st.slots[i].v.reg;
    return regs;
}

u32 regs_of(const Deferred* d, int n) {
    u32 regs = 0;
    for (int i = 0; i < n; ++i)
        if (holds_reg(d[i].v)) regs |= 1u << d[i].v.reg;
    return regs;
}

namespace {

// Compiles [from, to) as one way of a selection; the first way may end in a JMP, whose target
// becomes `join`.  False when the way cannot run unconditionally.
bool compile_select_way(Builder& b, u32 from, u32 to, bool first, u32& join) {
    const std::uint8_t* mem = b.t->f.mem;
    for (u32 at = from; at < to;) {
        const u32 op = mem[at];
        const isa::Vm32Op& info = isa::vm32_op(op);
        if (info.length == 0 || at + info.length > to) return false;
        if (b.st.compiled + 1 >= u32(BLOCK_MAX_INSNS)) return false;
        if (b.st.depth - 8 < -DEPTH_LIMIT || b.st.depth + 8 > DEPTH_LIMIT) return false;
        Insn in{op, at, at + info.length, 0, b.st.count};
        if (info.operand == isa::Vm32Operand::Word) in.k = load_u32(mem + at + 1);
        ++b.st.count;
        ++b.st.compiled;
        if (op == isa::VM32_JMP) {
            if (!first || in.next != to) return false;
            join = in.k;
            break;
        }
        if (!selectable(op)) return false;
        settle_flag(b);
        b.pinned = 0;
        if (emit_insn(b, in) != Outcome::NEXT || b.sel.refused) return false;
        at = in.next;
    }
    b.pinned = 0;
    settle_flag(b);
    return !b.sel.refused;
}

}  // namespace

// Tries to compile the branch `in` (its condition v, already popped) as a selection: the way
// not taken [next, k), ending in a JMP to the join or falling into k, and the taken way
// [k, join).  On success the block goes on at resume_pc; on failure nothing is emitted and
// the state is as it was.
bool try_select(Builder& b, const Insn& in, const Value& v) {
    Translator& t = *b.t;
    if (b.sel.selecting || t.f.prof || !holds_reg(v) || in.k <= in.next ||
        in.k - in.next > SELECT_MAX_BYTES || in.k >= GUEST_BASE + t.window)
        return false;
    // The same branch may be met on both ways of a fork, in other states: the passes agree try
    // by try, not branch by branch.
    const int index = b.sel.try_index++;
    if (b.sel.second_pass ? index >= b.sel.tries || !b.sel.try_selected[index]
                          : index >= MAX_SELECT_TRIES)
        return false;
    if (!b.sel.second_pass) {
        b.sel.tries = index + 1;
        b.sel.try_selected[index] = false;
    }
    Emitter saved_e = b.e;
    const int saved_stubs = b.stub_count;
    const Needs saved_needs = b.needs;
    const u32 saved_pinned = b.pinned;
    b.sel.saved = b.st;
    const auto fail = [&] {
        b.e = saved_e;
        b.stub_count = saved_stubs;
        b.needs = saved_needs;
        b.st = b.sel.saved;
        b.pinned = saved_pinned;
        b.sel.selecting = b.sel.refused = false;
        b.sel.reserved = 0;
        if (b.sel.second_pass) b.sel.disagreed = true;
        return false;
    };
    // The condition as 0 or 1 (or any word) in a register both ways leave alone.
    unsigned cond_reg = v.reg;
    if (home_index(b, cond_reg) >= 0) {
        // A home may change at the join: the condition is read from a copy.
        cond_reg = take_reg(b);
        mov_reg(b.e, false, cond_reg, v.reg);
    }
    if (v.kind == Kind::FLAG) {
        Slot& slot = b.st.slots[slot_index(b.st.depth - 4)];
        setcc(b.e, Cond(v.k), RAX);
        movzx_byte(b.e, cond_reg, RAX);
        if (slot.tracked && slot.v.kind == Kind::FLAG) slot.v = reg_value(cond_reg);
    }
    const Cond first_runs = in.op == isa::VM32_JZ ? CC_NE : CC_E;
    ++b.st.count;  // the branch, on both ways
    ++b.st.compiled;
    b.sel.start = b.st;
    b.sel.selecting = true;
    b.sel.refused = false;
    b.sel.reserved = regs_of(b.st) | 1u << cond_reg;
    b.sel.deferred_count = 0;
    u32 join = in.k;
    if (!compile_select_way(b, in.next, in.k, true, join)) return fail();
    if (join < in.k || join - in.k > SELECT_MAX_BYTES || join >= GUEST_BASE + t.window)
        return fail();
    b.sel.first = b.st;
    std::copy(b.sel.deferred, b.sel.deferred + b.sel.deferred_count, b.sel.first_deferred);
    b.sel.first_deferred_count = b.sel.deferred_count;
    b.st = b.sel.start;
    b.sel.reserved |=
        regs_of(b.sel.first) | regs_of(b.sel.first_deferred, b.sel.first_deferred_count);
    b.sel.deferred_count = 0;
    u32 unused = 0;
    if (!compile_select_way(b, in.k, join, false, unused)) return fail();
    b.sel.selecting = false;
    b.sel.reserved = 0;
    if (!join_ways(b, cond_reg, first_runs)) return fail();
    b.pinned = 0;
    b.sel.deferred_count = 0;
    if (!b.sel.second_pass) b.sel.try_selected[index] = true;
    b.sel.resume_pc = join;
    return true;
}

}  // namespace virari::jit::vm32

#endif
