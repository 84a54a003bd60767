// The x86-64 backend's encoder: the host instructions the translators emit, by name, written
// into a caller's buffer.  Nothing allocates and nothing fails but the buffer running out,
// which sets `full` and drops further bytes; the translator then throws the block away.
// Front ends name instructions (imul, cmov, movzx_byte, ...) and never write opcode bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "virari/jit/host_names.h"

namespace virari::jit {

// Bytes a patched jump rewrites (its rel32 field, which ends at the address that identifies it).
constexpr std::size_t PATCHED_JUMP_BYTES = 4;
// How far apart code that jumps to other code in the cache may lie: a rel32's reach.
constexpr std::size_t CODE_REACH = std::size_t{1} << 31;

inline void put8(Emitter& e, std::uint32_t b) {
    if (e.at < e.end) {
        *e.at++ = std::uint8_t(b);
    } else {
        e.full = true;
    }
}
inline void put32(Emitter& e, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) put8(e, v >> (8 * i));
}
inline void put64(Emitter& e, std::uint64_t v) {
    put32(e, std::uint32_t(v));
    put32(e, std::uint32_t(v >> 32));
}

// REX prefix with W and the high bits of reg, index and base; left out when it adds nothing.
inline void rex(Emitter& e, bool w, unsigned reg, unsigned index, unsigned base) {
    const unsigned bits = (w ? 8u : 0u) | (reg >> 3) << 2 | (index >> 3) << 1 | (base >> 3);
    if (bits) put8(e, 0x40 | bits);
}

// ModRM (and SIB, displacement) for [base + disp].
inline void mem_operand(Emitter& e, unsigned reg, unsigned base, std::int32_t disp) {
    const bool short_disp = disp >= -128 && disp <= 127;
    const bool no_disp = disp == 0 && (base & 7) != RBP;
    const unsigned mod = no_disp ? 0u : short_disp ? 1u : 2u;
    put8(e, mod << 6 | (reg & 7) << 3 | (base & 7));
    if ((base & 7) == RSP) put8(e, 0x24);  // SIB: no index
    if (mod == 1) put8(e, std::uint32_t(disp));
    if (mod == 2) put32(e, std::uint32_t(disp));
}

// ModRM + SIB for [base + index * scale], scale 1, 2, 4 or 8.
inline void sib_operand(Emitter& e, unsigned reg, unsigned base, unsigned index, unsigned scale) {
    const unsigned ss = scale == 8 ? 3 : scale == 4 ? 2 : scale == 2 ? 1 : 0;
    const bool needs_disp = (base & 7) == RBP;  // r13 / rbp as base have no mod-0 form
    put8(e, (needs_disp ? 1u : 0u) << 6 | (reg & 7) << 3 | 4);
    put8(e, ss << 6 | (index & 7) << 3 | (base & 7));
    if (needs_disp) put8(e, 0);
}

// op reg, [base + disp] (or the reverse direction, by opcode).
inline void op_mem(Emitter& e, bool w, std::initializer_list<std::uint8_t> opcode, unsigned reg,
                   unsigned base, std::int32_t disp) {
    rex(e, w, reg, 0, base);
    for (auto b : opcode) put8(e, b);
    mem_operand(e, reg, base, disp);
}
// op reg, [base + index * scale].
inline void op_sib(Emitter& e, bool w, std::initializer_list<std::uint8_t> opcode, unsigned reg,
                   unsigned base, unsigned index, unsigned scale) {
    rex(e, w, reg, index, base);
    for (auto b : opcode) put8(e, b);
    sib_operand(e, reg, base, index, scale);
}
// ModRM + SIB + displacement for [base + index + disp] (scale 1).
inline void sib_disp_operand(Emitter& e, unsigned reg, unsigned base, unsigned index,
                             std::int32_t disp) {
    const bool short_disp = disp >= -128 && disp <= 127;
    const unsigned mod = disp == 0 && (base & 7) != RBP ? 0u : short_disp ? 1u : 2u;
    put8(e, mod << 6 | (reg & 7) << 3 | 4);
    put8(e, (index & 7) << 3 | (base & 7));
    if (mod == 1) put8(e, std::uint32_t(disp));
    if (mod == 2) put32(e, std::uint32_t(disp));
}
// op reg, [base + index + disp].
inline void op_sib_disp(Emitter& e, bool w, std::initializer_list<std::uint8_t> opcode,
                        unsigned reg, unsigned base, unsigned index, std::int32_t disp) {
    rex(e, w, reg, index, base);
    for (auto b : opcode) put8(e, b);
    sib_disp_operand(e, reg, base, index, disp);
}

// op reg, rm (both registers).
inline void op_reg(Emitter& e, bool w, std::initializer_list<std::uint8_t> opcode, unsigned reg,
                   unsigned rm) {
    rex(e, w, reg, 0, rm);
    for (auto b : opcode) put8(e, b);
    put8(e, 0xC0 | (reg & 7) << 3 | (rm & 7));
}

// The two-operand ALU group, by its /digit.
enum Alu : std::uint8_t { ADD = 0, OR = 1, AND = 4, SUB = 5, XOR = 6, CMP = 7 };

inline void alu_reg(Emitter& e, bool w, Alu op, unsigned dst, unsigned src) {
    op_reg(e, w, {std::uint8_t(op << 3 | 3)}, dst, src);
}
inline void alu_mem(Emitter& e, bool w, Alu op, unsigned dst, unsigned base, std::int32_t disp) {
    op_mem(e, w, {std::uint8_t(op << 3 | 3)}, dst, base, disp);
}
inline void alu_imm(Emitter& e, bool w, Alu op, unsigned dst, std::uint32_t imm) {
    const std::int32_t s = std::int32_t(imm);
    if (s >= -128 && s <= 127) {
        op_reg(e, w, {0x83}, op, dst);
        put8(e, imm);
    } else {
        op_reg(e, w, {0x81}, op, dst);
        put32(e, imm);
    }
}
// op dword/qword [base + disp], imm.
inline void alu_mem_imm(Emitter& e, bool w, Alu op, unsigned base, std::int32_t disp,
                        std::uint32_t imm) {
    op_mem(e, w, {0x81}, op, base, disp);
    put32(e, imm);
}

inline void mov_load(Emitter& e, bool w, unsigned dst, unsigned base, std::int32_t disp) {
    op_mem(e, w, {0x8B}, dst, base, disp);
}
inline void mov_store(Emitter& e, bool w, unsigned base, std::int32_t disp, unsigned src) {
    op_mem(e, w, {0x89}, src, base, disp);
}
inline void mov_reg(Emitter& e, bool w, unsigned dst, unsigned src) {
    op_reg(e, w, {0x8B}, dst, src);
}
inline void mov_imm32(Emitter& e, unsigned dst, std::uint32_t imm) {
    rex(e, false, 0, 0, dst);
    put8(e, 0xB8 + (dst & 7));
    put32(e, imm);
}
inline void mov_imm64(Emitter& e, unsigned dst, std::uint64_t imm) {
    rex(e, true, 0, 0, dst);
    put8(e, 0xB8 + (dst & 7));
    put64(e, imm);
}
inline void mov_mem_imm32(Emitter& e, unsigned base, std::int32_t disp, std::uint32_t imm) {
    op_mem(e, false, {0xC7}, 0, base, disp);
    put32(e, imm);
}
// lea dst, [base + disp] (32-bit result unless w).
inline void lea(Emitter& e, bool w, unsigned dst, unsigned base, std::int32_t disp) {
    op_mem(e, w, {0x8D}, dst, base, disp);
}

// Shifts of a 32-bit register by cl (the host masks the count to five bits, as the guest does).
enum Shift : std::uint8_t { SHL = 4, SHR = 5, SAR = 7 };
inline void shift_cl(Emitter& e, Shift op, unsigned dst) {
    op_reg(e, false, {0xD3}, op, dst);
}
inline void shift_imm(Emitter& e, Shift op, unsigned dst, unsigned count) {
    op_reg(e, false, {0xC1}, op, dst);
    put8(e, count);
}

inline void jcc_rel32(Emitter& e, Cond cc) {
    put8(e, 0x0F);
    put8(e, 0x80 | cc);
    put32(e, 0);  // patched
}
inline void jmp_rel32(Emitter& e) {
    put8(e, 0xE9);
    put32(e, 0);  // patched
}
// A call whose rel32 is patched as a jump's is.
inline void call_rel32(Emitter& e) {
    put8(e, 0xE8);
    put32(e, 0);  // patched
}
// Points the rel32 field that ends at `field_end` at `target`.
inline void patch_rel32(std::uint8_t* field_end, const std::uint8_t* target) {
    const std::int32_t rel = std::int32_t(target - field_end);
    std::memcpy(field_end - 4, &rel, 4);
}

// ---- named instructions on registers ----

inline void test_reg(Emitter& e, bool w, unsigned a, unsigned b) {
    op_reg(e, w, {0x85}, b, a);
}
// dst = dst * src (signed multiply, low half).
inline void imul(Emitter& e, bool w, unsigned dst, unsigned src) {
    op_reg(e, w, {0x0F, 0xAF}, dst, src);
}
inline void neg(Emitter& e, bool w, unsigned r) {
    op_reg(e, w, {0xF7}, 3, r);
}
inline void not_(Emitter& e, bool w, unsigned r) {
    op_reg(e, w, {0xF7}, 2, r);
}
// edx:eax / src: quotient in eax, remainder in edx (unsigned; edx must hold the high half).
inline void div_u32(Emitter& e, unsigned src) {
    op_reg(e, false, {0xF7}, 6, src);
}
// The same, signed (after cdq).
inline void idiv_u32(Emitter& e, unsigned src) {
    op_reg(e, false, {0xF7}, 7, src);
}
// edx = the sign of eax, for idiv.
inline void cdq(Emitter& e) {
    put8(e, 0x99);
}
// dst = the low byte of src, zero- or sign-extended to 32 bits.
inline void movzx_byte(Emitter& e, unsigned dst, unsigned src) {
    rex(e, false, dst, 0, src);
    put8(e, 0x0F);
    put8(e, 0xB6);
    put8(e, 0xC0 | (dst & 7) << 3 | (src & 7));
}
inline void movsx_byte(Emitter& e, unsigned dst, unsigned src) {
    rex(e, false, dst, 0, src);
    put8(e, 0x0F);
    put8(e, 0xBE);
    put8(e, 0xC0 | (dst & 7) << 3 | (src & 7));
}
// The low byte of r = 1 when cc holds, else 0 (r one of eax..ebx: no REX prefix needed).
inline void setcc(Emitter& e, Cond cc, unsigned r) {
    op_reg(e, false, {0x0F, std::uint8_t(0x90 | cc)}, 0, r);
}
// dst = src when cc holds.
inline void cmov(Emitter& e, bool w, Cond cc, unsigned dst, unsigned src) {
    op_reg(e, w, {0x0F, std::uint8_t(0x40 | cc)}, dst, src);
}
// Rotates and 64-bit shifts by a constant.
inline void ror_imm(Emitter& e, bool w, unsigned r, unsigned count) {
    op_reg(e, w, {0xC1}, 1, r);
    put8(e, count);
}
inline void shift_imm64(Emitter& e, Shift op, unsigned r, unsigned count) {
    op_reg(e, true, {0xC1}, op, r);
    put8(e, count);
}

// ---- named instructions on memory ----

// qword/dword [base + disp] += src.
inline void add_to_mem(Emitter& e, bool w, unsigned base, std::int32_t disp, unsigned src) {
    op_mem(e, w, {0x01}, src, base, disp);
}
// dst = [base + index * scale] (32 bits unless w).
inline void load_indexed(Emitter& e, bool w, unsigned dst, unsigned base, unsigned index,
                         unsigned scale) {
    op_sib(e, w, {0x8B}, dst, base, index, scale);
}
// Loads of `bytes` (1, 2, 4) at [base + index], zero- or sign-extended to 32 bits.
inline void load_guest_sized(Emitter& e, unsigned dst, unsigned base, unsigned index,
                             unsigned bytes, bool sign) {
    if (bytes == 4) {
        op_sib(e, false, {0x8B}, dst, base, index, 1);
    } else {
        const std::uint8_t op = std::uint8_t((bytes == 1 ? 0xB6 : 0xB7) | (sign ? 0x08 : 0));
        op_sib(e, false, {0x0F, op}, dst, base, index, 1);
    }
}
// [base + index] = the low `bytes` (1, 2, 4) of src (a byte store not from bpl, sil or dil).
inline void store_guest_sized(Emitter& e, unsigned base, unsigned index, unsigned src,
                              unsigned bytes) {
    if (bytes == 2) put8(e, 0x66);
    op_sib(e, false, {std::uint8_t(bytes == 1 ? 0x88 : 0x89)}, src, base, index, 1);
}

// ---- control ----

inline void push_reg(Emitter& e, unsigned r) {
    rex(e, false, 0, 0, r);
    put8(e, 0x50 + (r & 7));
}
inline void pop_reg(Emitter& e, unsigned r) {
    rex(e, false, 0, 0, r);
    put8(e, 0x58 + (r & 7));
}
inline void ret(Emitter& e) {
    put8(e, 0xC3);
}
inline void jmp_reg(Emitter& e, unsigned r) {
    op_reg(e, false, {0xFF}, 4, r);
}
inline void call_reg(Emitter& e, unsigned r) {
    op_reg(e, false, {0xFF}, 2, r);
}

// Fills up to the next multiple of `align` bytes with int3 (never run: code jumps past them).
inline void pad_to(Emitter& e, std::size_t align) {
    while (!e.full && (reinterpret_cast<std::uintptr_t>(e.at) & (align - 1)) != 0) put8(e, 0xCC);
}

// dst = base + a displacement patched in later (patch_lea: a multiple of 65536 below 2^31, as
// the aarch64 backend asks), and where to patch it (the disp32 field).
inline std::uint8_t* lea_patchable(Emitter& e, bool w, unsigned dst, unsigned base) {
    lea(e, w, dst, base, 0x7FFFFFFF);
    return e.at - 4;
}
inline void patch_lea(std::uint8_t* site, std::int32_t disp) {
    std::memcpy(site, &disp, 4);
}

// ---- guest accesses at [base + index + disp] (scale 1) ----
// Added for the TUQ-VM32 front end, whose stack and frame words lie at fixed distances from a
// register; usable by any front end.

// dst = the 4 bytes at [base + index + disp], or the byte there sign-extended (bytes 1).
inline void load_guest_at(Emitter& e, unsigned dst, unsigned base, unsigned index,
                          std::int32_t disp, unsigned bytes) {
    if (bytes == 1)
        op_sib_disp(e, false, {0x0F, 0xBE}, dst, base, index, disp);
    else
        op_sib_disp(e, false, {0x8B}, dst, base, index, disp);
}
// [base + index + disp] = the low `bytes` (1 or 4) of src (a byte store not from bpl, sil or
// dil).
inline void store_guest_at(Emitter& e, unsigned base, unsigned index, std::int32_t disp,
                           unsigned src, unsigned bytes) {
    op_sib_disp(e, false, {std::uint8_t(bytes == 1 ? 0x88 : 0x89)}, src, base, index, disp);
}
// [base + index + disp] = the low `bytes` (1 or 4) of imm.
inline void store_guest_imm_at(Emitter& e, unsigned base, unsigned index, std::int32_t disp,
                               std::uint32_t imm, unsigned bytes) {
    op_sib_disp(e, false, {std::uint8_t(bytes == 1 ? 0xC6 : 0xC7)}, 0, base, index, disp);
    if (bytes == 1)
        put8(e, imm);
    else
        put32(e, imm);
}

}  // namespace virari::jit

#include "virari/jit/jumps.h"  // needs the jumps defined above
