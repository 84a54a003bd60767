// The aarch64 backend's encoder: the same named instructions as the x86-64 one (x64/emitter.h),
// with the same meaning, written as A64 instructions into a caller's buffer.  The front ends
// name x86-64 registers and conditions; this file maps them onto A64 (a fixed map, below) and
// writes whatever sequence gives the x86 instruction's effect on the values the front ends use.
// As there, nothing allocates and nothing fails but the buffer running out, which sets `full`.
//
// Registers.  RBX, RBP and R12..R15, which the x86 code keeps across helper calls, are x19..x24
// (callee-saved under AAPCS64); RAX, RCX and RDX are x0..x2, so that the first helper arguments
// and the result sit where the x86 code puts them (abi.h); RSI, RDI and R8..R11 are x3..x8.
// x16 and x17 are the backend's own scratch (for a memory operand, a large constant, the
// quotient of a division) and never hold a value from one named instruction to the next; x18 is
// left alone (Windows on ARM and some other hosts reserve it).
//
// Flags.  A comparison (CMP) and a test (TEST) set NZCV; every other instruction leaves them
// alone (x86 sets them on ALU operations too, but the front ends read flags only after CMP and
// TEST).  A64's carry after a subtraction is the inverse of x86's borrow, so the unsigned
// conditions map CC_B to LO, CC_AE to HS, CC_A to HI and CC_BE to LS; after TEST the front ends
// use only CC_E and CC_NE (a TEST leaves C clear, where x86 has CF clear: LO would hold).
//
// Jumps.  A jump emitted to be patched (jcc_rel32, jmp_rel32) is one instruction, B.cond or B,
// identified as on x86-64 by the address just past it; patch_rel32 rewrites its offset.  B.cond
// reaches 1 MiB either way, which is why the code cache on this backend is no larger
// (CODE_REACH, bounds.h): any jump in it may be patched to any place in it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "virari/jit/host_names.h"

namespace virari::jit {
inline namespace a64 {

// Bytes a patched jump rewrites, from the start of its instruction (the address 4 bytes before
// the one that identifies it).
constexpr std::size_t PATCHED_JUMP_BYTES = 4;
// How far apart code that jumps to other code in the cache may lie: B.cond's reach.
constexpr std::size_t CODE_REACH = std::size_t{1} << 20;

// ---- A64 registers and raw words ----

namespace a64_detail {

// The A64 register of each x86 name (RSP is the stack pointer, 31, which the front ends never
// name: only the entry and exit routines touch the stack, with their own encodings).
inline constexpr std::uint8_t HOST_OF[16] = {0, 1, 2, 19, 31, 20, 3, 4, 5, 6, 7, 8, 21, 22, 23, 24};
constexpr unsigned X16 = 16, X17 = 17, ZR = 31;

constexpr unsigned hr(unsigned r) {
    return HOST_OF[r & 15];
}

// The A64 condition (EQ 0, NE 1, HS 2, LO 3, HI 8, LS 9, GE 10, LT 11, GT 12, LE 13) of each
// x86 one.
constexpr unsigned cond_of(Cond cc) {
    switch (cc) {
        case CC_B: return 3;
        case CC_AE: return 2;
        case CC_E: return 0;
        case CC_NE: return 1;
        case CC_BE: return 9;
        case CC_A: return 8;
        case CC_L: return 11;
        case CC_GE: return 10;
        case CC_LE: return 13;
        default: return 12;  // CC_G
    }
}

inline void word(Emitter& e, std::uint32_t w) {
    if (e.end - e.at >= 4) {
        std::memcpy(e.at, &w, 4);
        e.at += 4;
    } else {
        e.full = true;
    }
}

constexpr std::uint32_t sf(bool w) {
    return w ? 0x80000000u : 0u;
}

// ---- moves of constants ----

// MOVZ / MOVN / MOVK of one 16-bit piece at `shift` (0, 16, 32, 48).
inline void move_wide(Emitter& e, std::uint32_t op, bool w, unsigned xd, unsigned piece,
                      unsigned shift) {
    word(e, sf(w) | op | (shift / 16) << 21 | (piece & 0xFFFFu) << 5 | xd);
}
constexpr std::uint32_t MOVN = 0x12800000, MOVZ = 0x52800000, MOVK = 0x72800000;

// xd (or wd) = v, in the fewest MOVZ / MOVN / MOVK.
inline void move_const(Emitter& e, bool w, unsigned xd, std::uint64_t v) {
    const unsigned pieces = w ? 4 : 2;
    if (!w) v &= 0xFFFFFFFFu;
    unsigned zeros = 0, ones = 0;
    for (unsigned i = 0; i < pieces; ++i) {
        const unsigned p = unsigned(v >> (16 * i)) & 0xFFFFu;
        zeros += p == 0;
        ones += p == 0xFFFF;
    }
    // From all ones (MOVN) where more pieces are 0xFFFF than 0.
    const bool inverted = ones > zeros;
    const unsigned fill = inverted ? 0xFFFFu : 0;
    bool first = true;
    for (unsigned i = 0; i < pieces; ++i) {
        const unsigned p = unsigned(v >> (16 * i)) & 0xFFFFu;
        if (p == fill) continue;
        if (first)
            move_wide(e, inverted ? MOVN : MOVZ, w, xd, inverted ? ~p : p, 16 * i);
        else
            move_wide(e, MOVK, w, xd, p, 16 * i);
        first = false;
    }
    if (first) move_wide(e, inverted ? MOVN : MOVZ, w, xd, 0, 0);  // v is 0 or all ones
}

// The N:immr:imms field of a logical immediate for v, or false where v has none.
inline bool logical_immediate(std::uint64_t v, bool w, std::uint32_t& field) {
    if (!w) v = (v & 0xFFFFFFFFu) | v << 32;
    if (v == 0 || v == ~std::uint64_t{0}) return false;
    unsigned size = 64;
    while (size > 2) {
        const unsigned half = size / 2;
        const std::uint64_t mask = (std::uint64_t{1} << half) - 1;
        if ((v & mask) != ((v >> half) & mask)) break;
        size = half;
    }
    const std::uint64_t mask = size == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << size) - 1;
    const std::uint64_t element = v & mask;
    const unsigned ones = unsigned(__builtin_popcountll(element));
    const std::uint64_t run = (std::uint64_t{1} << ones) - 1;
    for (unsigned r = 0; r < size; ++r) {
        // The run of ones rotated right by r inside the element.
        const std::uint64_t rotated = r == 0 ? run : ((run >> r) | (run << (size - r))) & mask;
        if (rotated != element) continue;
        const unsigned imms = ((~(size - 1) << 1) | (ones - 1)) & 0x3F;
        field = (size == 64 ? 1u : 0u) << 22 | r << 16 | imms << 10;
        return true;
    }
    return false;
}

// ---- arithmetic on registers ----

// ADD / SUB / ADDS / SUBS (shifted register, LSL amount).
constexpr std::uint32_t ADD_R = 0x0B000000, SUB_R = 0x4B000000, SUBS_R = 0x6B000000;
constexpr std::uint32_t AND_R = 0x0A000000, ORR_R = 0x2A000000, EOR_R = 0x4A000000,
                        ANDS_R = 0x6A000000, ORN_R = 0x2A200000;
inline void reg3(Emitter& e, std::uint32_t op, bool w, unsigned xd, unsigned xn, unsigned xm,
                 unsigned lsl = 0) {
    word(e, sf(w) | op | xm << 16 | lsl << 10 | xn << 5 | xd);
}

// ADD / SUB / ADDS / SUBS (immediate): false where imm has no such form.
constexpr std::uint32_t ADD_I = 0x11000000, SUB_I = 0x51000000, ADDS_I = 0x31000000,
                        SUBS_I = 0x71000000;
inline bool arith_imm_fits(std::uint64_t imm) {
    return imm < 4096 || ((imm & 0xFFF) == 0 && imm < (std::uint64_t{1} << 24));
}
inline void arith_imm(Emitter& e, std::uint32_t op, bool w, unsigned xd, unsigned xn,
                      std::uint64_t imm) {
    const bool high = imm >= 4096;
    word(e, sf(w) | op | (high ? 1u : 0u) << 22 | std::uint32_t(high ? imm >> 12 : imm) << 10 |
                xn << 5 | xd);
}

// xd = xn + v (v signed, wrapping at the operation's width); may use x16.  Below 2^24 two
// immediates (the high 12 bits, then the low) do it in as many instructions as moving the
// constant would take before adding it: the counters' adds are such (cycles << 20 | count).
inline void add_const(Emitter& e, bool w, unsigned xd, unsigned xn, std::int64_t v) {
    const std::uint64_t magnitude = v < 0 ? 0 - std::uint64_t(v) : std::uint64_t(v);
    const std::uint32_t op = v < 0 ? SUB_I : ADD_I;
    if (arith_imm_fits(magnitude)) {
        arith_imm(e, op, w, xd, xn, magnitude);
    } else if (magnitude < std::uint64_t{1} << 24) {
        arith_imm(e, op, w, xd, xn, magnitude & ~std::uint64_t{0xFFF});
        arith_imm(e, op, w, xd, xd, magnitude & 0xFFF);
    } else {
        move_const(e, w, X16, std::uint64_t(v));
        reg3(e, ADD_R, w, xd, xn, X16);
    }
}

// ---- loads and stores ----
// Each access by its unscaled (LDUR-style) opcode; the scaled-offset form adds 1 << 24, the
// register-offset form 0x00200800 with the index's option and shift.

constexpr std::uint32_t LDUR_X = 0xF8400000, STUR_X = 0xF8000000, LDUR_W = 0xB8400000,
                        STUR_W = 0xB8000000, LDURH = 0x78400000, LDURSH_W = 0x78C00000,
                        STURH = 0x78000000, LDURB = 0x38400000, LDURSB_W = 0x38C00000,
                        STURB = 0x38000000;

constexpr unsigned size_log2(std::uint32_t op) {
    return op >> 30;
}

// Whether [xn + disp] has an immediate form for an access of 1 << size_log2 bytes.
constexpr bool addressable(unsigned log, std::int64_t disp) {
    return (disp >= 0 && disp % (1 << log) == 0 && (disp >> log) < 4096) ||
           (disp >= -256 && disp <= 255);
}

// rt <-> [xn + disp]; a displacement without an immediate form goes through x17.
inline void access(Emitter& e, std::uint32_t op, unsigned rt, unsigned xn, std::int64_t disp) {
    const unsigned log = size_log2(op);
    if (disp >= 0 && disp % (1 << log) == 0 && (disp >> log) < 4096) {
        word(e, op | 1u << 24 | std::uint32_t(disp >> log) << 10 | xn << 5 | rt);
    } else if (disp >= -256 && disp <= 255) {
        word(e, op | (std::uint32_t(disp) & 0x1FF) << 12 | xn << 5 | rt);
    } else {
        move_const(e, true, X17, std::uint64_t(disp));
        word(e, op | 0x00200800 | X17 << 16 | 3u << 13 | xn << 5 | rt);
    }
}
// rt <-> [xn + xm << (shifted ? size : 0)] (xm's upper half zero, as 32-bit results leave it).
inline void access_indexed(Emitter& e, std::uint32_t op, unsigned rt, unsigned xn, unsigned xm,
                           bool shifted) {
    word(e, op | 0x00200800 | xm << 16 | 3u << 13 | (shifted ? 1u : 0u) << 12 | xn << 5 | rt);
}

constexpr std::uint32_t guest_load_op(unsigned bytes, bool sign) {
    return bytes == 4 ? LDUR_W : bytes == 2 ? (sign ? LDURSH_W : LDURH) : (sign ? LDURSB_W : LDURB);
}
constexpr std::uint32_t guest_store_op(unsigned bytes) {
    return bytes == 4 ? STUR_W : bytes == 2 ? STURH : STURB;
}

// x16 = base + index (+ disp where [x16 + disp] has no immediate form): the address of a guest
// access at [base + index + disp], returned as the displacement left to add.
inline std::int64_t guest_address(Emitter& e, unsigned base, unsigned index, std::int32_t disp,
                                  unsigned log) {
    reg3(e, ADD_R, true, X16, hr(base), hr(index));
    if (addressable(log, disp)) return disp;
    const std::uint64_t magnitude = disp < 0 ? 0 - std::uint64_t(std::int64_t(disp)) : disp;
    if (magnitude < std::uint64_t{1} << 24) {
        add_const(e, true, X16, X16, disp);  // immediates only: x16 is not needed
    } else {
        move_const(e, true, X17, std::uint64_t(std::int64_t(disp)));
        reg3(e, ADD_R, true, X16, X16, X17);
    }
    return 0;
}

}  // namespace a64_detail

// ---- the x86 vocabulary ----

// The two-operand ALU group.
enum Alu : std::uint8_t { ADD = 0, OR = 1, AND = 4, SUB = 5, XOR = 6, CMP = 7 };

namespace a64_detail {

inline std::uint32_t reg_op(Alu op) {
    switch (op) {
        case ADD: return ADD_R;
        case OR: return ORR_R;
        case AND: return AND_R;
        case SUB: return SUB_R;
        case XOR: return EOR_R;
        default: return SUBS_R;  // CMP
    }
}

// xd = xd op xm (CMP: the flags of xd - xm).
inline void alu3(Emitter& e, bool w, Alu op, unsigned xd, unsigned xm) {
    reg3(e, reg_op(op), w, op == CMP ? ZR : xd, xd, xm);
}

}  // namespace a64_detail

inline void alu_reg(Emitter& e, bool w, Alu op, unsigned dst, unsigned src) {
    using namespace a64_detail;
    alu3(e, w, op, hr(dst), hr(src));
}
inline void alu_mem(Emitter& e, bool w, Alu op, unsigned dst, unsigned base, std::int32_t disp) {
    using namespace a64_detail;
    access(e, w ? LDUR_X : LDUR_W, X16, hr(base), disp);
    alu3(e, w, op, hr(dst), X16);
}
// op dst, imm: imm is sign-extended for a 64-bit operation, as x86 does.
inline void alu_imm(Emitter& e, bool w, Alu op, unsigned dst, std::uint32_t imm) {
    using namespace a64_detail;
    const unsigned xd = hr(dst);
    // A 32-bit operation wraps, so the immediate may be taken as signed there too.
    const std::int64_t v = std::int32_t(imm);
    if (op == ADD || op == SUB) {
        add_const(e, w, xd, xd, op == ADD ? v : -v);
        return;
    }
    if (op == CMP) {
        // CMN with -v gives the same flags as CMP with v for every v but the most negative.
        const std::uint64_t magnitude = v < 0 ? 0 - std::uint64_t(v) : std::uint64_t(v);
        if (arith_imm_fits(magnitude) && v != INT32_MIN) {
            arith_imm(e, v < 0 ? ADDS_I : SUBS_I, w, ZR, xd, magnitude);
        } else {
            move_const(e, w, X16, std::uint64_t(v));
            alu3(e, w, CMP, xd, X16);
        }
        return;
    }
    std::uint32_t field = 0;
    if (logical_immediate(std::uint64_t(v), w, field)) {
        const std::uint32_t base = op == AND ? 0x12000000u : op == OR ? 0x32000000u : 0x52000000u;
        word(e, sf(w) | base | field | xd << 5 | xd);
    } else {
        move_const(e, w, X16, std::uint64_t(v));
        alu3(e, w, op, xd, X16);
    }
}

// op [base + disp], imm: a load, the operation and (but for CMP) a store back, all in x16 with
// the constant in x17 when it has no immediate form.  imm is sign-extended as x86 does.
inline void alu_mem_imm(Emitter& e, bool w, Alu op, unsigned base, std::int32_t disp,
                        std::uint32_t imm) {
    using namespace a64_detail;
    const std::int64_t v = std::int32_t(imm);
    const std::uint64_t magnitude = v < 0 ? 0 - std::uint64_t(v) : std::uint64_t(v);
    access(e, w ? LDUR_X : LDUR_W, X16, hr(base), disp);
    if ((op == ADD || op == SUB) && arith_imm_fits(magnitude) && v != INT32_MIN) {
        const bool adds = (op == ADD) == (v >= 0);
        arith_imm(e, adds ? ADD_I : SUB_I, w, X16, X16, magnitude);
    } else {
        move_const(e, w, X17, std::uint64_t(v));
        alu3(e, w, op, X16, X17);
    }
    if (op != CMP) access(e, w ? STUR_X : STUR_W, X16, hr(base), disp);
}

inline void mov_load(Emitter& e, bool w, unsigned dst, unsigned base, std::int32_t disp) {
    using namespace a64_detail;
    access(e, w ? LDUR_X : LDUR_W, hr(dst), hr(base), disp);
}
inline void mov_store(Emitter& e, bool w, unsigned base, std::int32_t disp, unsigned src) {
    using namespace a64_detail;
    access(e, w ? STUR_X : STUR_W, hr(src), hr(base), disp);
}
inline void mov_reg(Emitter& e, bool w, unsigned dst, unsigned src) {
    using namespace a64_detail;
    reg3(e, ORR_R, w, hr(dst), ZR, hr(src));
}
inline void mov_imm32(Emitter& e, unsigned dst, std::uint32_t imm) {
    a64_detail::move_const(e, false, a64_detail::hr(dst), imm);
}
inline void mov_imm64(Emitter& e, unsigned dst, std::uint64_t imm) {
    a64_detail::move_const(e, true, a64_detail::hr(dst), imm);
}
inline void mov_mem_imm32(Emitter& e, unsigned base, std::int32_t disp, std::uint32_t imm) {
    using namespace a64_detail;
    unsigned value = ZR;
    if (imm != 0) {
        move_const(e, false, X16, imm);
        value = X16;
    }
    access(e, STUR_W, value, hr(base), disp);
}
// dst = base + disp (32-bit result unless w).
inline void lea(Emitter& e, bool w, unsigned dst, unsigned base, std::int32_t disp) {
    a64_detail::add_const(e, w, a64_detail::hr(dst), a64_detail::hr(base), disp);
}

// Shifts of a 32-bit register by cl (the low five bits of RCX's register, as the guest masks).
enum Shift : std::uint8_t { SHL = 4, SHR = 5, SAR = 7 };

namespace a64_detail {

// LSL / LSR / ASR by a constant: UBFM or SBFM.
inline void shift_const(Emitter& e, bool w, Shift op, unsigned xd, unsigned count) {
    const unsigned bits = w ? 64 : 32;
    count &= bits - 1;
    const std::uint32_t base =
        w ? (op == SAR ? 0x93400000u : 0xD3400000u) : (op == SAR ? 0x13000000u : 0x53000000u);
    unsigned immr = count, imms = bits - 1;
    if (op == SHL) {
        immr = (bits - count) & (bits - 1);
        imms = bits - 1 - count;
    }
    word(e, base | immr << 16 | imms << 10 | xd << 5 | xd);
}

}  // namespace a64_detail

inline void shift_cl(Emitter& e, Shift op, unsigned dst) {
    using namespace a64_detail;
    const std::uint32_t base = op == SHL ? 0x1AC02000u : op == SHR ? 0x1AC02400u : 0x1AC02800u;
    reg3(e, base, false, hr(dst), hr(dst), hr(RCX));
}
inline void shift_imm(Emitter& e, Shift op, unsigned dst, unsigned count) {
    a64_detail::shift_const(e, false, op, a64_detail::hr(dst), count);
}

// A jump to be patched: B.cond or B, which goes to the next instruction until patched (as x86's
// zero rel32 does).
inline void jcc_rel32(Emitter& e, Cond cc) {
    a64_detail::word(e, 0x54000000u | 1u << 5 | a64_detail::cond_of(cc));
}
inline void jmp_rel32(Emitter& e) {
    a64_detail::word(e, 0x14000000u | 1u);
}
// A branch-and-link, patched as a jump is.  With push_reg, what the x86 call pairs are made of;
// this backend has none (HOST_CALL_PAIRS), so the front ends never emit either here.
inline void call_rel32(Emitter& e) {
    a64_detail::word(e, 0x94000000u | 1u);
}
// str x, [sp, #-16]!: a slot of 16 bytes keeps sp aligned as A64 requires.
inline void push_reg(Emitter& e, unsigned r) {
    a64_detail::word(e, 0xF81F0FE0u | a64_detail::hr(r));
}
// Points the jump that ends at `jump_end` at `target`.
inline void patch_rel32(std::uint8_t* jump_end, const std::uint8_t* target) {
    std::uint8_t* at = jump_end - 4;
    const std::int64_t words = (target - at) / 4;
    std::uint32_t insn;
    std::memcpy(&insn, at, 4);
    if ((insn & 0x7C000000u) == 0x14000000u)  // B or BL
        insn = (insn & 0xFC000000u) | (std::uint32_t(words) & 0x03FFFFFFu);
    else
        insn = (insn & 0xFF00001Fu) | (std::uint32_t(words) & 0x7FFFFu) << 5;
    std::memcpy(at, &insn, 4);
}

// ---- named instructions on registers ----

inline void test_reg(Emitter& e, bool w, unsigned a, unsigned b) {
    using namespace a64_detail;
    reg3(e, ANDS_R, w, ZR, hr(a), hr(b));
}
// dst = dst * src (low half).
inline void imul(Emitter& e, bool w, unsigned dst, unsigned src) {
    using namespace a64_detail;
    word(e, sf(w) | 0x1B007C00u | hr(src) << 16 | hr(dst) << 5 | hr(dst));
}
inline void neg(Emitter& e, bool w, unsigned r) {
    using namespace a64_detail;
    reg3(e, SUB_R, w, hr(r), ZR, hr(r));
}
inline void not_(Emitter& e, bool w, unsigned r) {
    using namespace a64_detail;
    reg3(e, ORN_R, w, hr(r), ZR, hr(r));
}
// eax / src unsigned: quotient in eax, remainder in edx (edx's old value plays no part).
inline void div_u32(Emitter& e, unsigned src) {
    using namespace a64_detail;
    reg3(e, 0x1AC00800u, false, X16, hr(RAX), hr(src));                         // udiv w16, w0, src
    word(e, 0x1B008000u | hr(src) << 16 | hr(RAX) << 10 | X16 << 5 | hr(RDX));  // msub
    reg3(e, ORR_R, false, hr(RAX), ZR, X16);
}
// dst = the low byte of src, zero- or sign-extended to 32 bits.
inline void movzx_byte(Emitter& e, unsigned dst, unsigned src) {
    using namespace a64_detail;
    word(e, 0x53001C00u | hr(src) << 5 | hr(dst));
}
inline void movsx_byte(Emitter& e, unsigned dst, unsigned src) {
    using namespace a64_detail;
    word(e, 0x13001C00u | hr(src) << 5 | hr(dst));
}
// r = 1 when cc holds, else 0 (the whole register: the x86 code reads its low byte only).
inline void setcc(Emitter& e, Cond cc, unsigned r) {
    using namespace a64_detail;
    word(e, 0x1A9F07E0u | (cond_of(cc) ^ 1) << 12 | hr(r));
}
// dst = src when cc holds.
inline void cmov(Emitter& e, bool w, Cond cc, unsigned dst, unsigned src) {
    using namespace a64_detail;
    word(e, sf(w) | 0x1A800000u | hr(dst) << 16 | cond_of(cc) << 12 | hr(src) << 5 | hr(dst));
}
// Rotates and 64-bit shifts by a constant.
inline void ror_imm(Emitter& e, bool w, unsigned r, unsigned count) {
    using namespace a64_detail;
    const unsigned x = hr(r);
    word(e, (w ? 0x93C00000u : 0x13800000u) | x << 16 | (count & (w ? 63 : 31)) << 10 | x << 5 | x);
}
inline void shift_imm64(Emitter& e, Shift op, unsigned r, unsigned count) {
    a64_detail::shift_const(e, true, op, a64_detail::hr(r), count);
}

// ---- named instructions on memory ----

// qword/dword [base + disp] += src.
inline void add_to_mem(Emitter& e, bool w, unsigned base, std::int32_t disp, unsigned src) {
    using namespace a64_detail;
    access(e, w ? LDUR_X : LDUR_W, X16, hr(base), disp);
    reg3(e, ADD_R, w, X16, X16, hr(src));
    access(e, w ? STUR_X : STUR_W, X16, hr(base), disp);
}
// dst = [base + index * scale] (32 bits unless w).
inline void load_indexed(Emitter& e, bool w, unsigned dst, unsigned base, unsigned index,
                         unsigned scale) {
    using namespace a64_detail;
    const unsigned log = w ? 3 : 2;
    const std::uint32_t op = w ? LDUR_X : LDUR_W;
    if (scale == 1u << log || scale == 1) {
        access_indexed(e, op, hr(dst), hr(base), hr(index), scale != 1);
    } else {
        const unsigned shift = scale == 8 ? 3 : scale == 4 ? 2 : 1;
        reg3(e, ADD_R, true, X16, hr(base), hr(index), shift);
        access(e, op, hr(dst), X16, 0);
    }
}
// Loads of `bytes` (1, 2, 4) at [base + index], zero- or sign-extended to 32 bits.
inline void load_guest_sized(Emitter& e, unsigned dst, unsigned base, unsigned index,
                             unsigned bytes, bool sign) {
    using namespace a64_detail;
    access_indexed(e, guest_load_op(bytes, sign), hr(dst), hr(base), hr(index), false);
}
// [base + index] = the low `bytes` (1, 2, 4) of src.
inline void store_guest_sized(Emitter& e, unsigned base, unsigned index, unsigned src,
                              unsigned bytes) {
    using namespace a64_detail;
    access_indexed(e, guest_store_op(bytes), hr(src), hr(base), hr(index), false);
}

// ---- control ----

inline void ret(Emitter& e) {
    a64_detail::word(e, 0xD65F03C0u);
}
inline void jmp_reg(Emitter& e, unsigned r) {
    a64_detail::word(e, 0xD61F0000u | a64_detail::hr(r) << 5);
}
inline void call_reg(Emitter& e, unsigned r) {
    a64_detail::word(e, 0xD63F0000u | a64_detail::hr(r) << 5);
}

// Fills up to the next multiple of `align` bytes with permanently undefined instructions
// (never run: code jumps past them).
inline void pad_to(Emitter& e, std::size_t align) {
    while (!e.full && (reinterpret_cast<std::uintptr_t>(e.at) & (align - 1)) != 0)
        a64_detail::word(e, 0);  // UDF #0
}

// dst = base + a displacement patched in later (patch_lea: a multiple of 65536 below 2^31), and
// where to patch it; null when the buffer ran out.  Two instructions: MOVZ of the displacement's
// high half, and the add.
inline std::uint8_t* lea_patchable(Emitter& e, bool w, unsigned dst, unsigned base) {
    using namespace a64_detail;
    std::uint8_t* site = e.at;
    move_wide(e, MOVZ, false, X16, 0x7FFF, 16);
    reg3(e, ADD_R, w, hr(dst), hr(base), X16);
    return e.full ? nullptr : site;
}
inline void patch_lea(std::uint8_t* site, std::int32_t disp) {
    if (!site) return;
    std::uint32_t insn;
    std::memcpy(&insn, site, 4);
    insn = (insn & ~(0xFFFFu << 5)) | (std::uint32_t(disp) >> 16 & 0xFFFFu) << 5;
    std::memcpy(site, &insn, 4);
}

// ---- guest accesses at [base + index + disp] (scale 1) ----

// dst = the 4 bytes at [base + index + disp], or the byte there sign-extended (bytes 1).
inline void load_guest_at(Emitter& e, unsigned dst, unsigned base, unsigned index,
                          std::int32_t disp, unsigned bytes) {
    using namespace a64_detail;
    const std::uint32_t op = bytes == 1 ? LDURSB_W : LDUR_W;
    if (disp == 0) {
        access_indexed(e, op, hr(dst), hr(base), hr(index), false);
        return;
    }
    const std::int64_t rest = guest_address(e, base, index, disp, size_log2(op));
    access(e, op, hr(dst), X16, rest);
}
// [base + index + disp] = the low `bytes` (1 or 4) of src.
inline void store_guest_at(Emitter& e, unsigned base, unsigned index, std::int32_t disp,
                           unsigned src, unsigned bytes) {
    using namespace a64_detail;
    const std::uint32_t op = bytes == 1 ? STURB : STUR_W;
    if (disp == 0) {
        access_indexed(e, op, hr(src), hr(base), hr(index), false);
        return;
    }
    const std::int64_t rest = guest_address(e, base, index, disp, size_log2(op));
    access(e, op, hr(src), X16, rest);
}
// [base + index + disp] = the low `bytes` (1 or 4) of imm.
inline void store_guest_imm_at(Emitter& e, unsigned base, unsigned index, std::int32_t disp,
                               std::uint32_t imm, unsigned bytes) {
    using namespace a64_detail;
    const std::uint32_t op = bytes == 1 ? STURB : STUR_W;
    const std::int64_t rest = guest_address(e, base, index, disp, size_log2(op));
    unsigned value = ZR;
    if ((bytes == 1 ? imm & 0xFF : imm) != 0) {
        move_const(e, false, X17, bytes == 1 ? imm & 0xFF : imm);
        value = X17;
    }
    access(e, op, value, X16, rest);
}

}  // namespace a64
}  // namespace virari::jit

#include "virari/jit/jumps.h"  // needs the jumps defined above
