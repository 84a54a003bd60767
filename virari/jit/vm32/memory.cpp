// Loads and stores.  A word at fp + k with the fp the block was entered with, or a stack slot
// at a known distance from the entry sp (fp + k after the block's own ENTER), lies under the
// guard and is accessed without a test; a frame word kept in a home is its register.  Any
// other address is tested where it is used: outside memory or below the end of translated code
// (a store), the instruction is stepped from its start, with memory written back (the stub
// writes the words pending there), so that the stepper reports the fault or makes the write.
// Then one range test covers the block's stack words and homes: a load there has them written
// out of line and goes on; a store there is told apart out of line, stepped when it reaches
// them, else it goes on.  Inside one way of a selection a frame store waits for the join, and a
// load of that word reads the waiting value.
#include "virari/jit/vm32/translator.h"

#if VIRARI_HAS_TRANSLATOR

namespace virari::jit::vm32 {

// The range a computed load is tested against (the block's entry, after the guard): from its
// lowest stack word, less 3 for a word load's first byte, to the end of its stack words or, with
// homes, of its homes (the guard keeps the frame above the stack).  Formed in 64 bits.
void set_sync_range(Builder& b, const Needs& n) {
    Emitter& e = b.e;
    if (!b.seen.accesses_computed || (!n.stack && !b.home.count)) return;
    if (n.stack)
        lea(e, true, RAX, R13, i32(n.stack_low) - 3);
    else
        lea(e, true, RAX, RBP, b.home.lo - 3);
    mov_store(e, true, RBX, F_SYNC_LOW, RAX);
    if (b.home.count)
        lea(e, true, RDX, RBP, b.home.hi);
    else
        lea(e, true, RDX, R13, i32(n.stack_high));
    alu_reg(e, true, SUB, RDX, RAX);
    mov_store(e, true, RBX, F_SYNC_SPAN, RDX);
}

// reg = the word, or the sign-extended byte, at [r12 + index + disp].
void load_guest(Builder& b, u32 width, unsigned reg, unsigned index, i32 disp) {
    load_guest_at(b.e, reg, R12, index, disp, width);
}

// [r12 + index + disp] = the word, or the low byte, in reg.
void store_guest(Builder& b, u32 width, unsigned index, i32 disp, unsigned reg) {
    store_guest_at(b.e, R12, index, disp, reg, width);
}

// Stores `v` (4 bytes, or its low byte) at [r12 + index + disp]; rax is scratch, `index` is not
// rax.
void store_value(Builder& b, const Value& v, unsigned index, i32 disp, u32 width) {
    if (b.sel.selecting) {
        b.sel.refused = true;  // a way of a selection writes no memory
        return;
    }
    if (v.kind == Kind::CONST && small(v.k)) {
        store_guest_imm_at(b.e, R12, index, disp, v.k, width);
        return;
    }
    unsigned reg = RAX;
    if (v.kind == Kind::REG && width == 4)
        reg = v.reg;
    else
        load_value(b, RAX, v);
    store_guest(b, width, index, disp, reg);
}

namespace {

bool has_pending(const Builder& b) {
    for (int i = b.st.lo; i < b.st.hi; ++i)
        if (b.st.slots[i].tracked && b.st.slots[i].pending) return true;
    return false;
}

// The stack words pending at a computed access, when its stub may write them: with none there
// is nothing to keep, and with many, writing them now is cheaper than carrying them.
bool keeps_pending(const Builder& b) {
    int pending = 0;
    for (int i = b.st.lo; i < b.st.hi; ++i)
        if (b.st.slots[i].tracked && b.st.slots[i].pending) ++pending;
    return pending > 0 && pending <= MAX_PENDING_AT_CHECK;
}

// The guest address in `addr` checked for an access of `width` bytes (and, for a store,
// against translated code): a failure steps the instruction.
void check_bounds(Builder& b, unsigned addr, u32 width, bool store, u32 pc, i32 depth, u32 before) {
    Emitter& e = b.e;
    lea(e, false, RDX, addr, -i32(GUEST_BASE));
    alu_imm(e, false, CMP, RDX, width == 1 ? b.t->byte_limit : b.t->word_limit);
    step_if(b, CC_A, pc, depth, before);
    if (store) {
        alu_mem(e, false, CMP, addr, RBX, F_CODE_END);
        step_if(b, CC_B, pc, depth, before);
    }
}

// Whether `addr` may reach the bytes the block's entry set in Frame::sync_low and sync_span
// (its stack words and homes, and whatever lies between): jumps out to a new stub of `kind`.
Stub& test_sync_range(Builder& b, unsigned addr, Stub::Kind kind) {
    Emitter& e = b.e;
    lea(e, true, RDX, addr, 0);
    alu_mem(e, true, SUB, RDX, RBX, F_SYNC_LOW);
    alu_mem(e, true, CMP, RDX, RBX, F_SYNC_SPAN);
    jcc_rel32(e, CC_B);
    Stub& s = new_stub(b, kind);
    s.back = e.at;
    return s;
}

// Where a load or store address lies, as far as the translator knows.
enum class Place {
    FRAME,  // fp + k with the fp the block was entered with: under the guard
    SLOT,   // fp + k after an ENTER of this block: a known distance from the entry sp
    ANY,    // anywhere: checked when it runs
};

Place place_of(const Builder& b, const Value& a, i32& at) {
    if (a.kind != Kind::FP_PLUS) return Place::ANY;
    const i64 k = i32(a.k);
    if (!b.st.fp_moved) {
        at = i32(k);
        return k >= -FRAME_OFFSET_MAX && k <= FRAME_OFFSET_MAX ? Place::FRAME : Place::ANY;
    }
    const i64 d = b.st.fp_depth + k;
    at = i32(d);
    return d >= -DEPTH_LIMIT && d <= DEPTH_LIMIT ? Place::SLOT : Place::ANY;
}

}  // namespace

Outcome emit_load(Builder& b, const Insn& in, u32 width) {
    const i32 depth0 = b.st.depth;
    const Value a = pop(b);
    i32 at = 0;
    const Place place = place_of(b, a, at);
    if (b.sel.selecting) {
        // A load of a word stored earlier in the same way reads the waiting value.
        if (place != Place::FRAME) b.sel.refused = true;
        for (int i = 0; i < b.sel.deferred_count && !b.sel.refused; ++i) {
            const Deferred& d = b.sel.deferred[i];
            if (i64{at} >= i64{d.k} + d.width || i64{at} + width <= d.k) continue;
            if (d.k != at || d.width != 4 || width != 4) {
                b.sel.refused = true;
                break;
            }
            note_frame(b, at, i64{at} + width);
            push(b, d.v);
            return Outcome::NEXT;
        }
        if (b.sel.refused || (touches_homes(b, at, width) && home_of(b, at, width) < 0))
            return b.sel.refused = true, Outcome::STOP;
    }
    if (place == Place::FRAME) {
        note_frame(b, at, i64{at} + width);
        note_use(b, at, width, false);
        const int home = home_of(b, at, width);
        if (home >= 0) {
            push(b, reg_value(HOME_REGS[home]));
            return Outcome::NEXT;
        }
        const unsigned r = take_reg(b);
        if (touches_homes(b, at, width)) write_homes(b);
        if (small(a.k)) {
            load_guest(b, width, r, RBP, i32(a.k));
        } else {
            load_fp_plus(b, RAX, a.k);
            load_guest(b, width, r, RAX, 0);
        }
        push(b, reg_value(r));
    } else if (place == Place::SLOT) {
        const unsigned r = take_reg(b);
        write_pending(b);
        note_stack(b, at, i64{at} + width);
        load_guest(b, width, r, R13, at);
        push(b, reg_value(r));
    } else {
        // Memory may lag the block's stack words and homes: a load that may read them first
        // has them written (out of line), then goes on.
        const unsigned r = take_reg(b);
        b.seen.accesses_computed = true;  // the first pass tells the entry to set the range
        if (!keeps_pending(b)) write_pending(b);
        const unsigned addr = a.kind == Kind::REG ? unsigned{a.reg} : unsigned{RAX};
        load_value(b, addr, a);
        check_bounds(b, addr, width, false, in.pc, depth0, in.before);
        if (has_pending(b) || b.home.count) test_sync_range(b, addr, Stub::SYNC);
        load_guest(b, width, r, addr, 0);
        push(b, reg_value(r));
    }
    return Outcome::NEXT;
}

namespace {

// A frame store inside a way of a selection: kept until the ways join.
Outcome defer_store(Builder& b, Place place, i32 at, u32 width, const Value& v) {
    if (place != Place::FRAME || !small(u32(at)) ||
        (touches_homes(b, at, width) && home_of(b, at, width) < 0))
        return b.sel.refused = true, Outcome::STOP;
    Deferred* slot = nullptr;
    for (int i = 0; i < b.sel.deferred_count; ++i) {
        Deferred& d = b.sel.deferred[i];
        if (d.k == at && d.width == width)
            slot = &d;
        else if (i64{at} < i64{d.k} + d.width && i64{at} + width > d.k)
            return b.sel.refused = true, Outcome::STOP;
    }
    if (!slot) {
        if (b.sel.deferred_count == MAX_DEFERRED) return b.sel.refused = true, Outcome::STOP;
        slot = &b.sel.deferred[b.sel.deferred_count++];
    } else if (holds_reg(slot->v)) {
        --b.st.refs[slot->v.reg];
    }
    note_frame(b, at, i64{at} + width);
    note_use(b, at, width, true);
    *slot = Deferred{at, width, v};
    if (holds_reg(v)) ++b.st.refs[v.reg];  // the value lives until the ways join
    push(b, v);
    return Outcome::NEXT;
}

}  // namespace

Outcome emit_store(Builder& b, const Insn& in, u32 width) {
    const i32 depth0 = b.st.depth;
    Value v = pop(b);
    const Value a = pop(b);
    if (v.kind == Kind::FP_PLUS) v = reg_value(in_reg(b, v));
    i32 at = 0;
    const Place place = place_of(b, a, at);
    if (b.sel.selecting) return defer_store(b, place, at, width, v);
    const int home = place == Place::FRAME ? home_of(b, at, width) : -1;
    if (home >= 0) {
        note_frame(b, at, i64{at} + width);
        note_use(b, at, width, true);
        if (!(v.kind == Kind::REG && v.reg == HOME_REGS[home])) {
            release_home(b, HOME_REGS[home]);
            load_value(b, HOME_REGS[home], v);
        }
    } else if (place == Place::FRAME) {
        note_frame(b, at, i64{at} + width);
        note_use(b, at, width, true);
        // Part of a home's word: memory is brought up to date around the store.
        const bool touches = touches_homes(b, at, width);
        if (touches) write_homes(b);
        if (small(a.k)) {
            if (width == 1 && v.kind == Kind::REG) {
                mov_reg(b.e, false, RCX, v.reg);
                store_guest(b, 1, RBP, i32(a.k), RCX);
            } else {
                store_value(b, v, RBP, i32(a.k), width);
            }
        } else {
            load_fp_plus(b, RCX, a.k);
            store_value(b, v, RCX, 0, width);
        }
        if (touches) {
            for (int i = 0; i < b.home.count; ++i) release_home(b, HOME_REGS[i]);
            load_homes(b);
        }
    } else if (place == Place::SLOT) {
        write_and_forget(b);
        note_stack(b, at, i64{at} + width);
        store_value(b, v, R13, at, width);
    } else {
        b.seen.accesses_computed = true;
        const bool kept = keeps_pending(b);
        if (!kept) write_and_forget(b);
        const unsigned addr = a.kind == Kind::REG ? unsigned{a.reg} : unsigned{RAX};
        load_value(b, addr, a);
        check_bounds(b, addr, width, true, in.pc, depth0, in.before);
        if (kept || b.home.count) {
            // A store into the homes or the stack words the block follows is stepped; the
            // rest of the range (the frame between them) is told apart out of line, where
            // the recheck jumps to a step stub made now, with the words pending now.
            // (With the stubs used up the block is thrown away: new_stub marks it full.)
            const int recheck = b.stub_count;
            Stub& r = test_sync_range(b, addr, Stub::RECHECK);
            r.addr = std::uint8_t(addr);
            r.width = std::uint8_t(width);
            r.stack_kept = kept;
            Stub& step = new_stub(b, Stub::STEP);
            step.from = nullptr;
            step.pc = in.pc;
            step.depth = depth0;
            step.icount_add = in.before;
            if (b.stub_count == recheck + 2) b.stubs[recheck].step = recheck + 1;
        }
        if (v.kind == Kind::REG) {
            mov_reg(b.e, false, RCX, v.reg);
            store_guest(b, width, addr, 0, RCX);
        } else if (small(v.k)) {
            store_value(b, v, addr, 0, width);
        } else {
            load_const(b, RCX, v.k);
            store_guest(b, width, addr, 0, RCX);
        }
    }
    push(b, v);
    return Outcome::NEXT;
}

}  // namespace virari::jit::vm32

#endif
