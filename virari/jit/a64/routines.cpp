#include "virari/jit/a64/routines.h"

namespace virari::jit {
inline namespace a64 {

namespace {

using namespace a64_detail;

constexpr unsigned SP = 31, FP = 29, LR = 30;

// STP / LDP of two X registers at [sp + offset] (offset a multiple of 8), with write-back before
// (pre) or after (post) where asked.
enum class Index { OFFSET, PRE, POST };
void pair(Emitter& e, bool load, Index mode, unsigned a, unsigned b, std::int32_t offset) {
    const std::uint32_t form = mode == Index::PRE    ? 0xA9800000u
                               : mode == Index::POST ? 0xA8800000u
                                                     : 0xA9000000u;
    word(e, form | (load ? 1u << 22 : 0u) | (std::uint32_t(offset / 8) & 0x7F) << 15 | b << 10 |
                SP << 5 | a);
}

}  // namespace

void emit_entry_prologue(Emitter& e, const CallingConvention& cc) {
    const std::int32_t bytes = entry_frame_bytes(cc);
    pair(e, false, Index::PRE, FP, LR, -bytes);
    word(e, 0x910003E0u | SP << 5 | FP);  // mov x29, sp: the chain a debugger walks
    for (unsigned i = 0; i < cc.callee_saved_count; i += 2) {
        const unsigned b = i + 1 < cc.callee_saved_count ? hr(cc.callee_saved[i + 1]) : ZR;
        pair(e, false, Index::OFFSET, hr(cc.callee_saved[i]), b, 16 + 8 * std::int32_t(i));
    }
    mov_reg(e, true, FRAME_REG, cc.args[0]);  // before RAX (x0) takes the code address
    mov_reg(e, true, RAX, cc.args[1]);
}

void emit_exit_epilogue(Emitter& e, const CallingConvention& cc) {
    for (unsigned i = 0; i < cc.callee_saved_count; i += 2) {
        const unsigned b = i + 1 < cc.callee_saved_count ? hr(cc.callee_saved[i + 1]) : ZR;
        pair(e, true, Index::OFFSET, hr(cc.callee_saved[i]), b, 16 + 8 * std::int32_t(i));
    }
    pair(e, true, Index::POST, FP, LR, entry_frame_bytes(cc));
    ret(e);
}

void emit_helper_call(Emitter& e, const void* fn) {
    move_const(e, true, X16, reinterpret_cast<std::uint64_t>(fn));
    word(e, 0xD63F0000u | X16 << 5);  // blr x16
}

void load_keyed(Emitter& e, unsigned reg, std::uint32_t value, std::uint32_t) {
    mov_imm32(e, reg, value);
}

void emit_signed_divide(Emitter& e, bool remainder) {
    const unsigned a = hr(RAX), b = hr(RCX);
    reg3(e, 0x1AC00C00u, false, X16, a, b);  // sdiv w16, w0, w1
    if (remainder)
        word(e, 0x1B008000u | b << 16 | a << 10 | X16 << 5 | hr(RDX));  // msub w2, w16, w1, w0
    else
        reg3(e, ORR_R, false, a, ZR, X16);
}

void emit_exit_at_pc(Emitter& e, unsigned pc_reg, std::int32_t pc_at, std::int32_t reason_at,
                     std::uint32_t reason, const std::uint8_t* exit_code) {
    mov_store(e, false, FRAME_REG, pc_at, pc_reg);
    mov_mem_imm32(e, FRAME_REG, reason_at, reason);
    jmp_to(e, exit_code);
}

}  // namespace a64
}  // namespace virari::jit
