#include "virari/jit/x64/routines.h"

namespace virari::jit {

void emit_entry_prologue(Emitter& e, const CallingConvention& cc) {
    for (unsigned i = 0; i < cc.callee_saved_count; ++i) push_reg(e, cc.callee_saved[i]);
    alu_imm(e, true, SUB, RSP, std::uint32_t(entry_reserve(cc)));
    mov_reg(e, true, RAX, cc.args[1]);  // before the frame register could overwrite it
    mov_reg(e, true, FRAME_REG, cc.args[0]);
}

void emit_exit_epilogue(Emitter& e, const CallingConvention& cc) {
    alu_imm(e, true, ADD, RSP, std::uint32_t(entry_reserve(cc)));
    for (unsigned i = cc.callee_saved_count; i-- > 0;) pop_reg(e, cc.callee_saved[i]);
    ret(e);
}

void emit_helper_call(Emitter& e, const void* fn) {
    mov_imm64(e, RAX, reinterpret_cast<std::uint64_t>(fn));
    call_reg(e, RAX);
}

void load_keyed(Emitter& e, unsigned reg, std::uint32_t value, std::uint32_t key) {
    const std::int32_t s = std::int32_t(value);
    if (value == 0) {
        alu_reg(e, false, XOR, reg, reg);
    } else if (key == 0 || (s >= -128 && s <= 127)) {
        mov_imm32(e, reg, value);
    } else {
        mov_imm32(e, reg, value ^ key);
        alu_imm(e, false, XOR, reg, key);
    }
}

void emit_signed_divide(Emitter& e, bool remainder) {
    alu_imm(e, false, CMP, RCX, 0xFFFFFFFFu);
    jcc_rel32(e, CC_NE);
    std::uint8_t* to_divide = e.at;
    if (remainder)
        alu_reg(e, false, XOR, RDX, RDX);
    else
        neg(e, false, RAX);
    jmp_rel32(e);
    std::uint8_t* to_done = e.at;
    land_here(e, to_divide);
    cdq(e);
    idiv_u32(e, RCX);
    land_here(e, to_done);
}

void emit_exit_at_pc(Emitter& e, unsigned pc_reg, std::int32_t pc_at, std::int32_t reason_at,
                     std::uint32_t reason, const std::uint8_t* exit_code) {
    mov_store(e, false, FRAME_REG, pc_at, pc_reg);
    mov_mem_imm32(e, FRAME_REG, reason_at, reason);
    jmp_to(e, exit_code);
}

}  // namespace virari::jit
