// The one- and two-operand instructions.  Operands the translator knows are folded by the
// machine's own semantics; LEA k followed by adding or subtracting a constant stays an address
// in the frame (so the load or store after it is a frame access); a comparison leaves its
// result in the host's flags for a branch right after it (see Kind::FLAG).  Division tests its
// divisor where it is not a known non-zero constant (a zero one steps the instruction, and the
// stepper reports the fault) and gives x / -1 the guest's result without the host's trap.
#include "virari/jit/vm32/translator.h"

#if VIRARI_HAS_TRANSLATOR

#include <utility>

#include "virari/isa/vm32_semantics.h"
#include "virari/jit/backend.h"

namespace virari::jit::vm32 {

namespace {

// A large constant operand read from the frame's pool (its displacement from rbx), or -1.
i32 pooled_operand(Builder& b, const Value& v) {
    return v.kind == Kind::CONST ? const_at(b, v.k) : -1;
}

// The operand b of a two-operand instruction as an ALU source: nothing emitted for a small
// constant (the caller uses the immediate form), else a register.
unsigned source_reg(Builder& b, const Value& v) {
    if (v.kind == Kind::REG) return v.reg;
    load_value(b, RCX, v);
    return RCX;
}

Outcome emit_divide(Builder& b, const Insn& in, const Value& av, const Value& bv, i32 depth0) {
    Emitter& e = b.e;
    const bool may_be_zero = bv.kind != Kind::CONST || bv.k == 0;
    const unsigned r = take_reg(b);
    if (may_be_zero) write_pending(b);
    load_value(b, RAX, av);
    load_value(b, RCX, bv);
    if (may_be_zero) {
        test_reg(e, false, RCX, RCX);
        step_if(b, CC_E, in.pc, depth0, in.before);
    }
    const bool remainder = in.op == isa::VM32_REM;
    emit_signed_divide(e, remainder);
    mov_reg(e, false, r, remainder ? RDX : RAX);
    push(b, reg_value(r));
    return Outcome::NEXT;
}

// The register an operation's result goes to.  For `x op= y` as a compiler emits it (LEA k;
// DUP; LOADW; y; OP; STOREW) on a frame word kept in a home, that is the home itself, which the
// STOREW then leaves as it is: when the left operand is the home's value, held by no other word
// (its own slot, about to take the result, aside), and the STOREW right after will be compiled
// into the same home (no selection defers it, the block does not end before it).
unsigned result_reg(Builder& b, const Insn& in, const Value& av) {
    const std::uint8_t* mem = b.t->f.mem;
    const int h = av.kind == Kind::REG ? home_index(b, av.reg) : -1;
    const Slot& own = b.st.slots[slot_index(b.st.depth - 4)];
    const Slot& address = b.st.slots[slot_index(b.st.depth)];
    const bool fused = h >= 0 && !b.sel.selecting && b.st.refs[av.reg] == 1 && own.tracked &&
                       own.v.kind == Kind::REG && own.v.reg == av.reg && address.tracked &&
                       address.v.kind == Kind::FP_PLUS && !b.st.fp_moved &&
                       home_of(b, i32(address.v.k), 4) == h && in.next - GUEST_BASE < b.t->window &&
                       mem[in.next] == isa::VM32_STOREW &&
                       b.st.compiled + 2 < u32(BLOCK_MAX_INSNS) &&
                       b.st.depth - 16 >= -DEPTH_LIMIT && b.st.depth + 16 <= DEPTH_LIMIT;
    if (!fused) return take_reg(b);
    b.pinned |= 1u << av.reg;
    return av.reg;
}

}  // namespace

Outcome emit_binary(Builder& b, const Insn& in) {
    Emitter& e = b.e;
    const i32 depth0 = b.st.depth;
    Value bv = pop(b);
    Value av = pop(b);
    const u32 op = in.op;
    const bool divides = isa::vm32_divides(op);
    if (av.kind == Kind::CONST && bv.kind == Kind::CONST && !(divides && bv.k == 0)) {
        push(b, Value{Kind::CONST, 0, isa::vm32_binary(op, av.k, bv.k)});
        return Outcome::NEXT;
    }
    // LEA k; PUSH c; ADD (or SUB) is still an address in the frame.
    if (av.kind == Kind::FP_PLUS && bv.kind == Kind::CONST &&
        (op == isa::VM32_ADD || op == isa::VM32_SUB)) {
        push(b, Value{Kind::FP_PLUS, 0, op == isa::VM32_ADD ? av.k + bv.k : av.k - bv.k});
        return Outcome::NEXT;
    }
    if (divides) return emit_divide(b, in, av, bv, depth0);
    // A large constant on the left of an operation that commutes (an array's base, `PUSH a;
    // index; ADD`) goes to the right, where the pool gives it as a memory operand.
    const bool commutes =
        op == isa::VM32_ADD || op == isa::VM32_AND || op == isa::VM32_OR || op == isa::VM32_XOR;
    if (commutes && av.kind == Kind::CONST && !small(av.k) && bv.kind == Kind::REG)
        std::swap(av, bv);
    const bool compares = op >= isa::VM32_SEQ;
    const unsigned r = compares ? take_reg(b) : result_reg(b, in, av);
    if (!compares) load_value(b, r, av);
    const bool imm = bv.kind == Kind::CONST && small(bv.k);
    switch (op) {
        case isa::VM32_ADD:
        case isa::VM32_SUB:
        case isa::VM32_AND:
        case isa::VM32_OR:
        case isa::VM32_XOR: {
            const Alu alu = op == isa::VM32_ADD   ? ADD
                            : op == isa::VM32_SUB ? SUB
                            : op == isa::VM32_AND ? AND
                            : op == isa::VM32_OR  ? OR
                                                  : XOR;
            if (imm)
                alu_imm(e, false, alu, r, bv.k);
            else if (const i32 at = pooled_operand(b, bv); at >= 0)
                alu_mem(e, false, alu, r, RBX, at);
            else
                alu_reg(e, false, alu, r, source_reg(b, bv));
            break;
        }
        case isa::VM32_MUL: imul(e, false, r, source_reg(b, bv)); break;
        case isa::VM32_SHL:
        case isa::VM32_SRA:
        case isa::VM32_SRL: {
            const Shift shift = op == isa::VM32_SHL ? SHL : op == isa::VM32_SRA ? SAR : SHR;
            if (bv.kind == Kind::CONST) {
                if (bv.k & 31) shift_imm(e, shift, r, bv.k & 31);
            } else {
                load_value(b, RCX, bv);
                shift_cl(e, shift, r);
            }
            break;
        }
        default: {  // SEQ .. SGE
            // The left operand is compared where it is; r only takes the result, if asked.
            static constexpr Cond set_cond[] = {CC_E, CC_NE, CC_L, CC_LE, CC_G, CC_GE};
            unsigned left = r;
            if (av.kind == Kind::REG)
                left = av.reg;
            else
                load_value(b, r, av);
            if (imm)
                alu_imm(e, false, CMP, left, bv.k);
            else if (const i32 at = pooled_operand(b, bv); at >= 0)
                alu_mem(e, false, CMP, left, RBX, at);
            else
                alu_reg(e, false, CMP, left, source_reg(b, bv));
            push(b, Value{Kind::FLAG, std::uint8_t(r), set_cond[op - isa::VM32_SEQ]});
            return Outcome::NEXT;
        }
    }
    push(b, reg_value(r));
    return Outcome::NEXT;
}

Outcome emit_unary(Builder& b, const Insn& in) {
    Emitter& e = b.e;
    const Value v = pop(b);
    if (v.kind == Kind::CONST) {
        push(b, Value{Kind::CONST, 0, isa::vm32_unary(in.op, v.k)});
        return Outcome::NEXT;
    }
    const unsigned r = take_reg(b);
    load_value(b, r, v);
    switch (in.op) {
        case isa::VM32_NEG: neg(e, false, r); break;
        case isa::VM32_NOT: not_(e, false, r); break;
        case isa::VM32_LNOT:
            test_reg(e, false, r, r);
            setcc(e, CC_E, RAX);
            movzx_byte(e, r, RAX);
            break;
        default:  // SXB
            mov_reg(e, false, RAX, r);
            movsx_byte(e, r, RAX);
            break;
    }
    push(b, reg_value(r));
    return Outcome::NEXT;
}

}  // namespace virari::jit::vm32

#endif
