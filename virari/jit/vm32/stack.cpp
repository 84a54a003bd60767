// The stack in registers.  The translator follows the stack word by word as it compiles: each
// slot the block touches (by its distance from the entry sp) holds a constant, a host
// register, or fp + a constant (LEA), and is either written to guest memory already or
// pending.  A push replaces the slot's pending value, so a word pushed and overwritten inside
// the block (the address of `LEA k; LOADW`, the operands of arithmetic) never reaches memory;
// a pop leaves the slot's pending value, since the interpreter leaves the word in memory below
// sp.  Every pending slot is written before anything could see memory: at every way out of
// the block (a stub writes those pending where it was taken), where a computed load or store
// may read or alias them (memory.cpp), before a division that may fault, and before ENTER and
// LEAVE.  So at every point where the guest, a system call or a fault report looks,
// memory holds exactly what the interpreter's would.
//
// Values go to the six value registers (fewer where homes take some): a free one, else one
// whose words are written out first, preferring words below sp.
#include "virari/jit/vm32/translator.h"

#if VIRARI_HAS_TRANSLATOR

#include <algorithm>

#include "virari/jit/backend.h"

namespace virari::jit::vm32 {

bool small(u32 v) {
    return i32(v) >= -128 && i32(v) <= 127;
}

namespace {

// Where a constant sits in Frame::consts (added if need be; a block's constants are found
// among the last few), or -1 when the pool is full.
int pooled(Translator& t, u32 v) {
    for (int i = t.const_count - 1; i >= 0 && i >= t.const_count - 64; --i)
        if (t.f.consts[i] == v) return i;
    if (t.const_count == CONST_POOL) return -1;
    t.f.consts[t.const_count] = v;
    return t.const_count++;
}

}  // namespace

// Where a constant the code may read from the frame sits (a displacement from rbx), or -1:
// small ones go into host code as they are, and a full pool keys them.
i32 const_at(Builder& b, u32 v) {
    const int i = small(v) ? -1 : pooled(*b.t, v);
    return i < 0 ? -1 : F_CONSTS + 4 * i;
}

// A 32-bit value into a register, hidden from host code when the guest chose it.  Keyed, not
// read from the pool: two instructions that do not wait on memory (a return address stored by
// CALL is read back by the LEAVE whose jump depends on it).
void load_const(Builder& b, unsigned reg, u32 v) {
    load_keyed(b.e, reg, v, b.t->key);
}

// reg = fp + k (wrapping).
void load_fp_plus(Builder& b, unsigned reg, u32 k) {
    if (small(k)) {
        lea(b.e, false, reg, RBP, i32(k));
    } else {
        load_const(b, reg, k);
        alu_reg(b.e, false, ADD, reg, RBP);
    }
}

void load_value(Builder& b, unsigned reg, const Value& v) {
    switch (v.kind) {
        case Kind::CONST: load_const(b, reg, v.k); break;
        case Kind::REG:
            if (v.reg != reg) mov_reg(b.e, false, reg, v.reg);
            break;
        case Kind::FP_PLUS: load_fp_plus(b, reg, v.k); break;
        case Kind::FLAG: b.e.full = true; break;  // never: settled first (else no block)
    }
}

int slot_index(i32 depth) {
    return (depth + DEPTH_LIMIT) / 4;
}

void note_stack(Builder& b, i64 low, i64 high) {
    Needs& n = b.needs;
    n.stack_low = n.stack ? std::min(n.stack_low, low) : low;
    n.stack_high = n.stack ? std::max(n.stack_high, high) : high;
    n.stack = true;
}

void note_frame(Builder& b, i64 low, i64 high) {
    Needs& n = b.needs;
    n.frame_low = n.frame ? std::min(n.frame_low, low) : low;
    n.frame_high = n.frame ? std::max(n.frame_high, high) : high;
    n.frame = true;
}

bool holds_reg(const Value& v) {
    return v.kind == Kind::REG || v.kind == Kind::FLAG;
}

namespace {

void forget(Builder& b, Slot& s) {
    if (s.tracked && holds_reg(s.v)) --b.st.refs[s.v.reg];
    s.tracked = false;
    s.pending = false;
}

}  // namespace

void track(Builder& b, i32 depth, const Value& v) {
    const int i = slot_index(depth);
    Slot& s = b.st.slots[i];
    forget(b, s);
    s.v = v;
    s.tracked = true;
    s.pending = true;
    if (holds_reg(v)) ++b.st.refs[v.reg];
    b.st.lo = std::min(b.st.lo, i);
    b.st.hi = std::max(b.st.hi, i + 1);
}

i32 slot_depth(int i) {
    return i * 4 - DEPTH_LIMIT;
}

// Writes every pending slot to guest memory.  Slots below sp are forgotten once written;
// those at or above it stay known.
void write_pending(Builder& b) {
    for (int i = b.st.lo; i < b.st.hi; ++i) {
        Slot& s = b.st.slots[i];
        if (!s.tracked) continue;
        if (s.pending) {
            store_value(b, s.v, R13, slot_depth(i), 4);
            s.pending = false;
        }
        if (slot_depth(i) < b.st.depth) forget(b, s);
    }
}

// Writes every pending slot and forgets them all: memory may since have changed under them.
void write_and_forget(Builder& b) {
    write_pending(b);
    for (int i = b.st.lo; i < b.st.hi; ++i) forget(b, b.st.slots[i]);
}

// A value register the current instruction may write: a free one, or one whose slots are
// written out and forgotten first.
unsigned take_reg(Builder& b) {
    const int n = b.value_regs;
    for (int i = 0; i < n; ++i) {
        const Reg r = VALUE_REGS[i];
        if (b.st.refs[r] == 0 && !((b.pinned | b.sel.reserved) >> r & 1)) {
            b.pinned |= 1u << r;
            return r;
        }
    }
    // Rather a register that only words below sp hold: they would be written out anyway, and
    // nothing pops them again.
    u32 live = 0;  // registers a word at or above sp holds
    for (int i = std::max(b.st.lo, slot_index(b.st.depth)); i < b.st.hi; ++i) {
        const Slot& s = b.st.slots[i];
        if (s.tracked && holds_reg(s.v)) live |= 1u << s.v.reg;
    }
    int pick = -1;
    if (b.sel.selecting) {
        b.sel.refused = true;  // spilling writes memory
        return RAX;
    }
    for (int tries = 0; tries < n && pick < 0; ++tries) {
        const int i = (b.st.victim + tries) % n;
        if (!(b.pinned >> VALUE_REGS[i] & 1) && !(live >> VALUE_REGS[i] & 1)) pick = i;
    }
    for (int tries = 0; tries < n && pick < 0; ++tries) {
        const int i = (b.st.victim + tries) % n;
        if (!(b.pinned >> VALUE_REGS[i] & 1)) pick = i;
    }
    if (pick < 0) {
        b.e.full = true;  // not reached: an instruction holds at most three values
        return RAX;
    }
    b.st.victim = (pick + 1) % n;
    const Reg r = VALUE_REGS[pick];
    for (int i = b.st.lo; i < b.st.hi; ++i) {
        Slot& s = b.st.slots[i];
        if (!s.tracked || s.v.kind != Kind::REG || s.v.reg != r) continue;
        if (s.pending) store_value(b, s.v, R13, slot_depth(i), 4);
        forget(b, s);
    }
    b.pinned |= 1u << r;
    return r;
}

Value reg_value(unsigned r) {
    return Value{Kind::REG, std::uint8_t(r), 0};
}

Value pop(Builder& b) {
    note_stack(b, b.st.depth, b.st.depth + 4);
    Slot& s = b.st.slots[slot_index(b.st.depth)];
    Value v;
    if (s.tracked) {
        v = s.v;
        if (holds_reg(v)) b.pinned |= 1u << v.reg;
        if (!s.pending) forget(b, s);
    } else {
        const unsigned r = take_reg(b);
        load_guest(b, 4, r, R13, b.st.depth);
        v = reg_value(r);
    }
    b.st.depth += 4;
    return v;
}

void push(Builder& b, const Value& v) {
    b.st.depth -= 4;
    note_stack(b, b.st.depth, b.st.depth + 4);
    track(b, b.st.depth, v);
}

// The register that holds v: its own, or a fresh one loaded with it.
unsigned in_reg(Builder& b, const Value& v) {
    if (v.kind == Kind::REG) return v.reg;
    const unsigned r = take_reg(b);
    load_value(b, r, v);
    return r;
}

// Turns a comparison's result on top of the stack into 0 or 1 in its register.
void settle_flag(Builder& b) {
    Slot& s = b.st.slots[slot_index(b.st.depth)];
    if (!s.tracked || s.v.kind != Kind::FLAG) return;
    setcc(b.e, Cond(s.v.k), RAX);
    movzx_byte(b.e, s.v.reg, RAX);
    s.v = reg_value(s.v.reg);
}

}  // namespace virari::jit::vm32

#endif
