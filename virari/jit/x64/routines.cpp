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

}  // namespace virari::jit
