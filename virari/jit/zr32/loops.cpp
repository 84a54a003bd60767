// The setup of a loop's unchecked copy (LoopPlan in translator.h): from the registers as the
// loop is entered, the number of turns every access stays inside memory (and every store above
// translated code), and from it and the next pacing check the bound on r14 the copy runs to.
#include "virari/jit/engines.h"

#if VIRARI_HAS_TRANSLATOR

#include "virari/jit/backend.h"
#include "virari/jit/zr32/translator.h"

namespace virari::jit::zr32 {

namespace {

// The jumps from the setup to the checked body, patched once it is placed.
struct ToChecked {
    std::uint8_t** sites;
    int count, room;
};

void to_checked_if(BlockBuilder& b, ToChecked& out, Cond cc) {
    jcc_rel32(b.e, cc);
    if (out.count == out.room) {
        b.e.full = true;  // never: the room covers three jumps an access
        return;
    }
    out.sites[out.count++] = b.e.at;
}

// eax = the access's address in this turn, less GUEST_BASE (the first turn's, from the
// registers as they are and what the turn moves them by before the access).
void first_offset(BlockBuilder& b, const LoopAccess& a) {
    Emitter& e = b.e;
    load_reg(b, RAX, a.rs1);
    if (a.rs2 != 0) alu_reg(e, false, ADD, RAX, value_of(b, RCX, a.rs2));
    for (int i = 0; i < a.before.reg_count; ++i)
        alu_reg(e, false, ADD, RAX, value_of(b, RCX, a.before.regs[i]));
    const u32 constant = a.imm + a.before.konst - GUEST_BASE;  // wraps, as the guest's sum does
    if (constant != 0) {
        load_guest_const(b, RCX, constant);
        alu_reg(e, false, ADD, RAX, RCX);
    }
}

// eax = the turns after this one the access stays in range, for an address that moves by a
// constant: the room left in the direction it moves, over the step (a shift for a power of
// two).  Returns false for an address that does not move (no bound past this turn's check).
bool turns_for_constant_step(BlockBuilder& b, const LoopAccess& a, u32 limit) {
    Emitter& e = b.e;
    const std::int32_t step = std::int32_t(a.turn.konst);
    if (step == 0) return false;
    // The room: up to the limit going up, down to the least offset allowed going down.
    if (step > 0) {
        neg(e, false, RAX);
        alu_imm(e, false, ADD, RAX, limit);
    } else if (a.store) {
        alu_mem(e, false, SUB, RAX, RBX, F_CODE_SPAN);
    }
    const u32 magnitude = step > 0 ? u32(step) : 0u - u32(step);
    if ((magnitude & (magnitude - 1)) == 0) {
        unsigned shift = 0;
        while ((1u << shift) != magnitude) ++shift;
        if (shift != 0) shift_imm(e, SHR, RAX, shift);
    } else {
        load_guest_const(b, RCX, magnitude);
        alu_reg(e, false, XOR, RDX, RDX);
        div_u32(e, RCX);
    }
    return true;
}

// The same for an address that moves by a register the loop does not write (and perhaps a
// constant): the move must be upwards (a positive step as a signed word), else the checked body
// runs.
void turns_for_register_step(BlockBuilder& b, ToChecked& out, const LoopAccess& a, u32 limit) {
    Emitter& e = b.e;
    load_reg(b, RCX, a.turn.regs[0]);
    for (int i = 1; i < a.turn.reg_count; ++i)
        alu_reg(e, false, ADD, RCX, value_of(b, RDX, a.turn.regs[i]));
    if (a.turn.konst != 0) {
        load_guest_const(b, RDX, a.turn.konst);
        alu_reg(e, false, ADD, RCX, RDX);
    }
    test_reg(e, false, RCX, RCX);
    to_checked_if(b, out, CC_LE);
    neg(e, false, RAX);
    alu_imm(e, false, ADD, RAX, limit);
    alu_reg(e, false, XOR, RDX, RDX);
    div_u32(e, RCX);
}

}  // namespace

// The loop's setup: rdi = the turns every access stays in range (at most 2^32), then the frame's
// loop_limit = the least of r14 + turns * the least a turn adds and the count at which the
// pacing question would first stop a turn.  An access out of range in this very turn (or one
// whose step the setup cannot bound) jumps to the checked body; these jumps are recorded in
// to_checked (room for three an access) and their count returned.
int emit_loop_setup(BlockBuilder& b, const LoopPlan& plan, std::uint8_t** to_checked, int room) {
    Emitter& e = b.e;
    ToChecked out{to_checked, 0, room};
    mov_imm64(e, RDI, std::uint64_t{1} << 32);
    for (int i = 0; i < plan.access_count; ++i) {
        const LoopAccess& a = plan.accesses[i];
        const u32 limit = b.t.limit[a.bytes];
        first_offset(b, a);
        alu_imm(e, false, CMP, RAX, limit);
        to_checked_if(b, out, CC_A);
        if (a.store) {
            alu_mem(e, false, CMP, RAX, RBX, F_CODE_SPAN);
            to_checked_if(b, out, CC_B);
        }
        if (a.turn.reg_count != 0)
            turns_for_register_step(b, out, a, limit);
        else if (!turns_for_constant_step(b, a, limit))
            continue;
        lea(e, true, RAX, RAX, 1);  // this turn too; at most 2^32, so 64 bits
        alu_reg(e, true, CMP, RDI, RAX);
        cmov(e, true, CC_A, RDI, RAX);
    }
    // Turns into counts: each turn adds at least plan.least to r14 (less than 2^31, so the
    // product stays below 2^63).
    mov_imm32(e, RAX, plan.least);
    imul(e, true, RDI, RAX);
    alu_reg(e, true, ADD, RDI, R14);
    // A turn starting at r14 passes the pacing question when r14 + max_cost < pace_at; the
    // entry's question passed, so this stays above r14.
    mov_load(e, true, RAX, RBX, F_PACE_AT);
    alu_imm(e, true, SUB, RAX, plan.max_cost);
    alu_reg(e, true, CMP, RDI, RAX);
    cmov(e, true, CC_A, RDI, RAX);
    mov_store(e, true, RBX, F_LOOP_LIMIT, RDI);
    // Below this, two turns fit (a turn adds at most its count and cycles, the branch taken);
    // it may be negative, and is compared signed.
    alu_imm(e, true, SUB, RDI, plan.max_cost + packed(plan.count, 0));
    mov_store(e, true, RBX, F_LOOP_PAIR, RDI);
    return out.count;
}

}  // namespace virari::jit::zr32

#endif
