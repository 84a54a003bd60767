// The host code of each guest instruction group, in the block being compiled: operands from
// operands.cpp, checks and exits from exits.cpp.  Each emitter returns whether its instruction
// ends the block.
#include "virari/jit/engines.h"

#if VIRARI_HAS_TRANSLATOR

#include "virari/isa/zr32_isa.h"
#include "virari/jit/backend.h"
#include "virari/jit/zr32/translator.h"

namespace virari::jit::zr32 {

namespace {

// The instructions and cycles of the block up to and including `in`.
u32 n_after(const Insn& in) {
    return in.n_before + 1;
}
u32 c_after(const Insn& in) {
    return in.c_before + cost_of(in);
}

Cond branch_cond(unsigned c) {
    switch (c) {
        case isa::COND_BEQ: return CC_E;
        case isa::COND_BNE: return CC_NE;
        case isa::COND_BLT: return CC_L;
        case isa::COND_BGE: return CC_GE;
        case isa::COND_BLE: return CC_LE;
        case isa::COND_BGT: return CC_G;
        case isa::COND_BLTU: return CC_B;
        case isa::COND_BGEU: return CC_AE;
        case isa::COND_BLEU: return CC_BE;
        default: return CC_A;  // BGTU
    }
}

// n = r13 - 4 into eax with the push checks (break, then memory); esi = n - GUEST_BASE.
void push_checks(BlockBuilder& b, const Insn& in) {
    load_reg(b, RAX, 13);
    alu_imm(b.e, false, SUB, RAX, 4);
    alu_mem(b.e, false, CMP, RAX, RBX, F_BRK);
    fault_if(b, CC_B, FK_STACK, in, true);
    check_access(b, in, 4);
}

// ADD, SUB, AND, OR, XOR.
bool emit_alu(BlockBuilder& b, const Insn& in) {
    if (in.rd == 0) return false;
    const Alu alu = in.op == isa::ZR32_ADD   ? ADD
                    : in.op == isa::ZR32_SUB ? SUB
                    : in.op == isa::ZR32_AND ? AND
                    : in.op == isa::ZR32_OR  ? OR
                                             : XOR;
    const std::uint8_t own = b.t.host_reg[in.rd];
    if (in.rd == in.rs1 && in.rs2 == 0 && !in.is_long && own != IN_FRAME) {
        alu_imm(b.e, false, alu, own, in.imm);  // r = r op imm, in place
        return false;
    }
    if (alu_in_place(b, in)) return false;
    alu_ab(b, in, alu);
    put_reg(b, in.rd, RAX);
    return false;
}

bool emit_rsub(BlockBuilder& b, const Insn& in) {
    if (in.rd == 0) return false;
    operands(b, in);
    alu_reg(b.e, false, SUB, RCX, RAX);
    put_reg(b, in.rd, RCX);
    return false;
}

bool emit_mul(BlockBuilder& b, const Insn& in) {
    if (in.rd == 0) return false;
    if (alu_in_place(b, in)) return false;
    operands(b, in);
    imul(b.e, false, RAX, RCX);
    put_reg(b, in.rd, RAX);
    return false;
}

// DIV, REM, DIVU, REMU: B = 0 faults (even into r0).
bool emit_divide(BlockBuilder& b, const Insn& in) {
    Emitter& e = b.e;
    operands(b, in);
    test_reg(e, false, RCX, RCX);
    fault_if(b, CC_E, FK_DIVIDE, in, false, in.pc);
    const bool remainder = in.op == isa::ZR32_REM || in.op == isa::ZR32_REMU;
    if (in.op == isa::ZR32_DIVU || in.op == isa::ZR32_REMU) {
        alu_reg(e, false, XOR, RDX, RDX);
        div_u32(e, RCX);
    } else {
        emit_signed_divide(e, remainder);
    }
    put_reg(b, in.rd, remainder ? RDX : RAX);
    return false;
}

// SHL, SRA, SRL: the host masks the count to five bits, as the guest does.  A count that is a
// short immediate goes into the instruction, in rd's own host register where it has one.
bool emit_shift(BlockBuilder& b, const Insn& in) {
    if (in.rd == 0) return false;
    const Shift op = in.op == isa::ZR32_SHL ? SHL : in.op == isa::ZR32_SRA ? SAR : SHR;
    if (in.rs2 == 0 && !in.is_long) {
        const std::uint8_t own = b.t.host_reg[in.rd];
        const unsigned to = own != IN_FRAME ? unsigned(own) : unsigned(RAX);
        if (in.rd != in.rs1 || to == RAX) load_reg(b, to, in.rs1);
        shift_imm(b.e, op, to, in.imm & 31u);
        if (to == RAX) put_reg(b, in.rd, RAX);
        return false;
    }
    operands(b, in);
    shift_cl(b.e, op, RAX);
    put_reg(b, in.rd, RAX);
    return false;
}

bool emit_sign_extend(BlockBuilder& b, const Insn& in) {
    if (in.rd == 0) return false;
    operands(b, in);
    alu_reg(b.e, false, ADD, RAX, RCX);
    movsx_byte(b.e, RAX, RAX);
    put_reg(b, in.rd, RAX);
    return false;
}

// SEQ .. SGEU: 1 or 0.
bool emit_set(BlockBuilder& b, const Insn& in) {
    if (in.rd == 0) return false;
    static constexpr Cond set_cond[] = {CC_E, CC_NE, CC_L, CC_LE, CC_G, CC_GE, CC_B, CC_AE};
    alu_ab(b, in, CMP);
    setcc(b.e, set_cond[in.op - isa::ZR32_SEQ], RAX);
    movzx_byte(b.e, RAX, RAX);
    put_reg(b, in.rd, RAX);
    return false;
}

// The host register holding a load's or store's address S = A + B: eax (the checks read it
// there), or, in a loop's unchecked copy, the register of A itself when B is 0.
unsigned address(BlockBuilder& b, const Insn& in) {
    const std::uint8_t own = b.t.host_reg[in.rs1];
    if (b.unchecked && in.rs1 != 0 && own != IN_FRAME && in.rs2 == 0 && in.imm == 0) return own;
    alu_ab(b, in, ADD);
    return RAX;
}

// LB, LBU, LH, LHU, LW at S = A + B: checked even into r0.
bool emit_load(BlockBuilder& b, const Insn& in) {
    const u32 n = in.op == isa::ZR32_LW ? 4 : in.op >= isa::ZR32_LH ? 2 : 1;
    const unsigned at = address(b, in);
    check_access(b, in, n);
    if (in.rd == 0) return false;
    // Straight into the destination's host register when it has one.
    const unsigned to =
        b.t.host_reg[in.rd] != IN_FRAME ? unsigned(b.t.host_reg[in.rd]) : unsigned(RAX);
    const bool sign = in.op == isa::ZR32_LB || in.op == isa::ZR32_LH;
    load_guest_sized(b.e, to, R12, at, n, sign);
    if (to == RAX) put_reg(b, in.rd, RAX);
    return false;
}

// SB, SH, SW at S = A + B.
bool emit_store(BlockBuilder& b, const Insn& in) {
    const u32 n = in.op == isa::ZR32_SW ? 4 : in.op == isa::ZR32_SH ? 2 : 1;
    const unsigned at = address(b, in);
    check_access(b, in, n);
    if (in.rd == 0 && n != 2) {
        store_guest_imm_at(b.e, R12, at, 0, 0, n);  // a zero needs no register
        check_code_write(b, in, n, false, in.next_pc);
        return false;
    }
    unsigned value = value_of(b, RDX, in.rd);
    if (n == 1 && value >= RSP && value <= RDI) {
        mov_reg(b.e, false, RDX, value);  // without a REX prefix these name ah..bh
        value = RDX;
    }
    store_guest_sized(b.e, R12, at, value, n);
    check_code_write(b, in, n, false, in.next_pc);
    return false;
}

bool emit_branch(BlockBuilder& b, const Insn& in) {
    const u32 target = in.is_long ? in.imm : in.pc + (in.imm << 2);
    if (target == b.start_pc && b.turn_falls_through) {
        // The first turn of a pair: taken, on into the second; not taken, out after the pair.
        add_counts(b.e, n_after(in), c_after(in) + 1);
        if (in.rd != isa::COND_BRA) {
            compare_for_branch(b, in);
            jcc_rel32(b.e, Cond(branch_cond(in.rd) ^ 1));
            b.not_taken_exit = b.e.at;
        }
        return true;
    }
    if (in.rd == isa::COND_BRA) {
        exit_to(b, target, n_after(in), c_after(in) + 1);
        return true;
    }
    if (target > in.pc && !b.t.f.prof) {
        // Forward: out when taken; not taken, the block goes on (a loop's test at its top, a
        // function's early return).  A branch backward, most often taken (a loop's), keeps
        // its one host jump and ends the block.
        compare_for_branch(b, in);
        exit_out_if(b, branch_cond(in.rd), target, n_after(in), c_after(in) + 1);
        return false;
    }
    add_counts(b.e, n_after(in), c_after(in) + 1);  // as taken
    compare_for_branch(b, in);
    exit_to_if(b, branch_cond(in.rd), target);
    if (b.t.f.prof) profile_not_taken(b);
    alu_imm(b.e, true, SUB, R14, packed(0, 1));  // not taken: a cycle less
    exit_to(b, in.next_pc, 0, 0);
    return true;
}

bool emit_call(BlockBuilder& b, const Insn& in) {
    Emitter& e = b.e;
    const bool fixed = in.rs1 == 0 && in.rs2 == 0;
    if (!fixed) {
        operands(b, in);
        alu_reg(e, false, ADD, RAX, RCX);
        mov_reg(e, false, RDI, RAX);
    }
    push_checks(b, in);
    load_guest_const(b, RDX, in.next_pc);
    store_guest_sized(e, R12, RAX, RDX, 4);
    put_reg(b, 13, RAX);
    check_code_write(b, in, 4, !fixed, in.imm);
    if (fixed) {
        if (b.t.f.prof || !HOST_CALL_PAIRS) {
            // A profiled call is counted where the block ends; a host without call pairs jumps.
            if (b.t.f.prof) profile_transfer(b, in, false, n_after(in), c_after(in));
            exit_to(b, in.imm, n_after(in), c_after(in));
            return true;
        }
        // A call pair while the host stack has room (see HOST_CALL_DEPTH), else a jump.
        add_counts(e, n_after(in), c_after(in));
        alu_mem(e, true, CMP, RSP, RBX, F_HOST_FLOOR);
        jcc_rel32(e, CC_BE);
        std::uint8_t* to_jump = e.at;
        load_guest_const(b, RAX, in.next_pc);
        push_reg(e, RAX);
        call_to(b, in.imm);
        alu_imm(e, true, ADD, RSP, 8);  // returned here: the pair is spent
        exit_to(b, in.next_pc, 0, 0);
        land_here(e, to_jump);
        exit_to(b, in.imm, 0, 0);
    } else {
        mov_reg(e, false, RAX, RDI);
        if (b.t.f.prof) profile_transfer(b, in, true, n_after(in), c_after(in));
        exit_computed(b, n_after(in), c_after(in));
    }
    return true;
}

bool emit_jump(BlockBuilder& b, const Insn& in) {
    if (in.rs1 == 0 && in.rs2 == 0) {
        exit_to(b, in.imm, n_after(in), c_after(in));
        return true;
    }
    operands(b, in);
    alu_reg(b.e, false, ADD, RAX, RCX);
    exit_computed(b, n_after(in), c_after(in));
    return true;
}

bool emit_return(BlockBuilder& b, const Insn& in) {
    Emitter& e = b.e;
    load_reg(b, RAX, 13);
    check_access(b, in, 4);
    operand_b(b, in);
    load_guest_sized(e, RDX, R12, RAX, 4, false);  // the return address
    alu_imm(e, false, ADD, RAX, 4);
    alu_reg(e, false, ADD, RAX, RCX);
    put_reg(b, 13, RAX);
    mov_reg(e, false, RAX, RDX);
    if (b.t.f.prof) {
        profile_transfer(b, in, true, n_after(in), c_after(in));
        exit_computed(b, n_after(in), c_after(in));
    } else {
        return_computed(b, n_after(in), c_after(in));
    }
    return true;
}

bool emit_leave(BlockBuilder& b, const Insn& in) {
    Emitter& e = b.e;
    load_reg(b, RAX, 12);
    check_access(b, in, 8);
    load_guest_sized(e, RCX, R12, RAX, 4, false);
    put_reg(b, 12, RCX);
    alu_imm(e, false, ADD, RAX, 4);
    load_guest_sized(e, RDX, R12, RAX, 4, false);
    alu_imm(e, false, ADD, RAX, 4);
    put_reg(b, 13, RAX);
    mov_reg(e, false, RAX, RDX);
    if (b.t.f.prof) {
        profile_transfer(b, in, true, n_after(in), c_after(in));
        exit_computed(b, n_after(in), c_after(in));
    } else {
        return_computed(b, n_after(in), c_after(in));
    }
    return true;
}

bool emit_enter(BlockBuilder& b, const Insn& in) {
    Emitter& e = b.e;
    operand_b(b, in);  // the frame size, from the registers before the instruction
    push_checks(b, in);
    load_reg(b, RDX, 12);
    store_guest_sized(e, R12, RAX, RDX, 4);
    put_reg(b, 12, RAX);
    alu_reg(e, false, SUB, RAX, RCX);  // the new r13
    alu_mem(e, false, CMP, RAX, RBX, F_BRK);
    fault_if(b, CC_B, FK_STACK, in, true);
    alu_imm(e, false, CMP, RAX, GUEST_BASE);
    fault_if(b, CC_B, FK_STACK, in, true);
    put_reg(b, 13, RAX);
    check_code_write(b, in, 4, false, in.next_pc);
    return false;
}

bool emit_push(BlockBuilder& b, const Insn& in) {
    operands(b, in);
    alu_reg(b.e, false, ADD, RAX, RCX);
    mov_reg(b.e, false, RDI, RAX);  // S, formed before r13 changes
    push_checks(b, in);
    store_guest_sized(b.e, R12, RAX, RDI, 4);
    put_reg(b, 13, RAX);
    check_code_write(b, in, 4, false, in.next_pc);
    return false;
}

bool emit_pop(BlockBuilder& b, const Insn& in) {
    load_reg(b, RAX, 13);
    check_access(b, in, 4);
    load_guest_sized(b.e, RDX, R12, RAX, 4, false);
    alu_imm(b.e, false, ADD, RAX, 4);
    put_reg(b, 13, RAX);
    put_reg(b, in.rd, RDX);  // last: POP r13 takes the popped word
    return false;
}

bool emit_read_cycles(BlockBuilder& b, const Insn& in) {
    if (in.rd == 0) return false;
    // The cycles of this entry so far, with what the block ran before it, on top of the count
    // at entry (the instructions' field taken along so that a borrow from a skip's subtraction
    // lands right).
    lea(b.e, true, RAX, R14, std::int32_t(packed(in.n_before, in.c_before)));
    shift_imm64(b.e, SHR, RAX, CYCLE_SHIFT);
    alu_mem(b.e, false, ADD, RAX, RBX, F_CYCLES);
    put_reg(b, in.rd, RAX);
    return false;
}

}  // namespace

// Emits one instruction (one the block compiler translates); returns true when it ends the
// block.
bool emit_insn(BlockBuilder& b, const Insn& in) {
    switch (in.op) {
        case isa::ZR32_ADD:
        case isa::ZR32_SUB:
        case isa::ZR32_AND:
        case isa::ZR32_OR:
        case isa::ZR32_XOR: return emit_alu(b, in);
        case isa::ZR32_RSUB: return emit_rsub(b, in);
        case isa::ZR32_MUL: return emit_mul(b, in);
        case isa::ZR32_DIV:
        case isa::ZR32_REM:
        case isa::ZR32_DIVU:
        case isa::ZR32_REMU: return emit_divide(b, in);
        case isa::ZR32_SHL:
        case isa::ZR32_SRA:
        case isa::ZR32_SRL: return emit_shift(b, in);
        case isa::ZR32_SXB: return emit_sign_extend(b, in);
        case isa::ZR32_SEQ:
        case isa::ZR32_SNE:
        case isa::ZR32_SLT:
        case isa::ZR32_SLE:
        case isa::ZR32_SGT:
        case isa::ZR32_SGE:
        case isa::ZR32_SLTU:
        case isa::ZR32_SGEU: return emit_set(b, in);
        case isa::ZR32_LB:
        case isa::ZR32_LBU:
        case isa::ZR32_LH:
        case isa::ZR32_LHU:
        case isa::ZR32_LW: return emit_load(b, in);
        case isa::ZR32_SB:
        case isa::ZR32_SH:
        case isa::ZR32_SW: return emit_store(b, in);
        case isa::ZR32_BR: return emit_branch(b, in);
        case isa::ZR32_CALL: return emit_call(b, in);
        case isa::ZR32_JMP: return emit_jump(b, in);
        case isa::ZR32_RET: return emit_return(b, in);
        case isa::ZR32_LEAVE: return emit_leave(b, in);
        case isa::ZR32_ENTER: return emit_enter(b, in);
        case isa::ZR32_PUSH: return emit_push(b, in);
        case isa::ZR32_POP: return emit_pop(b, in);
        case isa::ZR32_CPUID: put_const(b, in.rd, isa::ZR32_CPUID_VALUE); return false;
        case isa::ZR32_RDCYC: return emit_read_cycles(b, in);
        case isa::ZR32_CLR: put_const(b, in.rd, 0); return false;
        default: return false;  // NOP
    }
}

// A conditional branch over `skipped` instructions of its block (see skippable()): not taken,
// the block goes on; taken, the counts drop what the skipped instructions would have added to
// the constants every later exit adds (and gain the taken branch's extra cycle), and the code
// jumps to the target's.  Returns the end of that jump's rel32, patched once the target's code
// is placed.  The block's largest cost stays its straight run's: skipping costs at least one
// cycle and the taken branch adds one.
std::uint8_t* emit_skip(BlockBuilder& b, const Insn& br, u32 skipped, u32 skipped_cycles) {
    Emitter& e = b.e;
    compare_for_branch(b, br);
    jcc_rel32(e, Cond(branch_cond(br.rd) ^ 1));  // not taken: on
    std::uint8_t* to_next = e.at;
    alu_imm(e, true, SUB, R14, packed(skipped, skipped_cycles - 1));
    if (b.t.f.prof) profile_skip_taken(b, skipped);
    jmp_rel32(e);
    std::uint8_t* to_target = e.at;
    land_here(e, to_next);
    return to_target;
}

// A conditional branch over one instruction that only computes a register (not one the branch
// reads), without a host branch: the instruction runs either way, and when the guest branch is
// taken its register and the counts are put back with conditional moves, as if it had been
// skipped.  A branch the guest takes at random then costs the host no misprediction.
void emit_select(BlockBuilder& b, const Insn& br, const Insn& skipped) {
    Emitter& e = b.e;
    const bool writes = skipped.rd != 0 && isa::zr32_op(skipped.op).writes_rd;
    if (writes) load_reg(b, RSI, skipped.rd);  // the value a taken branch keeps
    emit_insn(b, skipped);
    compare_for_branch(b, br);
    // From here on nothing may change the flags: mov, lea and cmov only.
    const Cond taken = branch_cond(br.rd);
    if (writes) {
        const std::uint8_t own = b.t.host_reg[skipped.rd];
        if (own != IN_FRAME) {
            cmov(e, false, taken, own, RSI);
        } else {
            mov_load(e, false, RAX, RBX, reg_at(skipped.rd));
            cmov(e, false, taken, RAX, RSI);
            mov_store(e, false, RBX, reg_at(skipped.rd), RAX);
        }
    }
    lea(e, true, RDX, R14, -std::int32_t(packed(1, cost_of(skipped) - 1)));
    cmov(e, true, taken, R14, RDX);
    if (b.t.f.prof) profile_select_taken(b, taken);
}

}  // namespace virari::jit::zr32

#endif
