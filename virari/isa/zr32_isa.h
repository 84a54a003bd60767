// The ZR-32 instruction set, described once: opcodes, mnemonics, operand formats, which ones
// write rd, and cycle costs.  The CPU, the assembler and the disassembler all read this table.
//
// Instruction word (little-endian, at a multiple of 4):
//   31-26 op | 25-22 rd | 21-18 rs1 | 17-14 rs2 | 13 L | 12-0 imm13 (signed)
// With L = 1 the immediate is the whole next word and bits 12-0 are ignored; every opcode
// honours L and its long form costs one cycle more.  Operands: A = rs1, B = rs2 + imm,
// S = A + B (all 32-bit, wrapping).
#pragma once

#include <cstdint>

namespace virari::isa {

// How an instruction's operands are written (the assembler and disassembler) and read (the CPU).
enum class Zr32Format : std::uint8_t {
    Illegal,  // no instruction: faults "Illegal instruction"
    Alu,      // rd, rs1, B          rd = A op B
    Unary,    // rd, rs1, B          SXB: low byte of S = A + B, sign-extended
    Load,     // rd, [S]             rd = memory at S
    Store,    // rd, [S]             memory at S = rd
    Branch,   // cond rs1, rs2, target   (cond in the rd field)
    Target,   // S                   CALL, JMP
    Release,  // B                   RET
    Frame,    // B                   ENTER
    Plain,    // no operand          LEAVE, SYS, NOP, HALT
    Push,     // S
    Pop,      // rd
    Block,    // rd, rs1, B          BCOPY (dst, src, len), BFILL (dst, byte, len)
    Result,   // rd                  CPUID, RDCYC, CLR
};

struct Zr32Op {
    const char* mnemonic;  // upper case; "" for an illegal opcode
    Zr32Format format;
    bool writes_rd;      // the loop writes the result to rd (unless rd is r0)
    std::uint8_t extra;  // cost = w + extra; BR adds 1 when taken, BCOPY/BFILL add (n + 3) / 4
};

// X(opcode, MNEMONIC, format, writes_rd, extra cycles)
#define VIRARI_ZR32_OPS(X)        \
    X(1, ADD, Alu, true, 0)       \
    X(2, SUB, Alu, true, 0)       \
    X(3, RSUB, Alu, true, 0)      \
    X(4, MUL, Alu, true, 2)       \
    X(5, DIV, Alu, true, 11)      \
    X(6, REM, Alu, true, 11)      \
    X(7, DIVU, Alu, true, 11)     \
    X(8, REMU, Alu, true, 11)     \
    X(9, AND, Alu, true, 0)       \
    X(10, OR, Alu, true, 0)       \
    X(11, XOR, Alu, true, 0)      \
    X(12, SHL, Alu, true, 0)      \
    X(13, SRA, Alu, true, 0)      \
    X(14, SRL, Alu, true, 0)      \
    X(15, SXB, Unary, true, 0)    \
    X(16, SEQ, Alu, true, 0)      \
    X(17, SNE, Alu, true, 0)      \
    X(18, SLT, Alu, true, 0)      \
    X(19, SLE, Alu, true, 0)      \
    X(20, SGT, Alu, true, 0)      \
    X(21, SGE, Alu, true, 0)      \
    X(22, SLTU, Alu, true, 0)     \
    X(23, SGEU, Alu, true, 0)     \
    X(24, LB, Load, true, 1)      \
    X(25, LBU, Load, true, 1)     \
    X(26, LH, Load, true, 1)      \
    X(27, LHU, Load, true, 1)     \
    X(28, LW, Load, true, 1)      \
    X(29, SB, Store, false, 1)    \
    X(30, SH, Store, false, 1)    \
    X(31, SW, Store, false, 1)    \
    X(32, BR, Branch, false, 0)   \
    X(33, CALL, Target, false, 2) \
    X(34, JMP, Target, false, 1)  \
    X(35, RET, Release, false, 2) \
    X(36, ENTER, Frame, false, 2) \
    X(37, LEAVE, Plain, false, 2) \
    X(38, PUSH, Push, false, 1)   \
    X(39, POP, Pop, true, 1)      \
    X(40, SYS, Plain, false, 3)   \
    X(41, BCOPY, Block, false, 2) \
    X(42, BFILL, Block, false, 2) \
    X(43, CPUID, Result, true, 0) \
    X(44, RDCYC, Result, true, 0) \
    X(45, NOP, Plain, false, 1)   \
    X(46, CLR, Result, true, 1)   \
    X(63, HALT, Plain, false, 0)

// Opcode numbers by name: isa::ZR32_ADD ...
enum Zr32Opcode : std::uint8_t {
#define VIRARI_ZR32_ENUM(num, name, fmt, wr, extra) ZR32_##name = num,
    VIRARI_ZR32_OPS(VIRARI_ZR32_ENUM)
#undef VIRARI_ZR32_ENUM
};

constexpr int ZR32_OPCODE_COUNT = 64;

// The 64-entry table, indexed by opcode; unlisted opcodes (0, 47..62) are illegal.
struct Zr32Table {
    Zr32Op ops[ZR32_OPCODE_COUNT];
    constexpr Zr32Table() : ops{} {
        for (auto& op : ops) op = Zr32Op{"", Zr32Format::Illegal, false, 0};
#define VIRARI_ZR32_ROW(num, name, fmt, wr, extra) \
    ops[num] = Zr32Op{#name, Zr32Format::fmt, wr, extra};
        VIRARI_ZR32_OPS(VIRARI_ZR32_ROW)
#undef VIRARI_ZR32_ROW
    }
};
inline constexpr Zr32Table zr32_table{};

inline constexpr const Zr32Op& zr32_op(unsigned opcode) {
    return zr32_table.ops[opcode & 63];
}

// BR condition codes (the rd field of BR); 11..15 are illegal.
// X(code, MNEMONIC); VIRARI_ZR32_CONDS_WITH passes a context first, X(ctx, code, MNEMONIC), for
// tables that cross the conditions with something else (an opcode, say).
#define VIRARI_ZR32_CONDS_WITH(X, ctx) \
    X(ctx, 0, BRA)                     \
    X(ctx, 1, BEQ)                     \
    X(ctx, 2, BNE)                     \
    X(ctx, 3, BLT)                     \
    X(ctx, 4, BGE)                     \
    X(ctx, 5, BLE)                     \
    X(ctx, 6, BGT)                     \
    X(ctx, 7, BLTU)                    \
    X(ctx, 8, BGEU)                    \
    X(ctx, 9, BLEU)                    \
    X(ctx, 10, BGTU)
#define VIRARI_ZR32_COND_PLAIN(X, code, name) X(code, name)
#define VIRARI_ZR32_CONDS(X) VIRARI_ZR32_CONDS_WITH(VIRARI_ZR32_COND_PLAIN, X)

enum Zr32Cond : std::uint8_t {
#define VIRARI_ZR32_COND_ENUM(code, name) COND_##name = code,
    VIRARI_ZR32_CONDS(VIRARI_ZR32_COND_ENUM)
#undef VIRARI_ZR32_COND_ENUM
};
constexpr int ZR32_COND_COUNT = 11;

inline constexpr const char* zr32_cond_names[16] = {
#define VIRARI_ZR32_COND_NAME(code, name) #name,
    VIRARI_ZR32_CONDS(VIRARI_ZR32_COND_NAME)
#undef VIRARI_ZR32_COND_NAME
};  // entries 11..15 are nullptr

// Field extraction and encoding of the instruction word.
inline constexpr unsigned zr32_opcode(std::uint32_t w) {
    return w >> 26;
}
inline constexpr unsigned zr32_rd(std::uint32_t w) {
    return (w >> 22) & 15u;
}
inline constexpr unsigned zr32_rs1(std::uint32_t w) {
    return (w >> 18) & 15u;
}
inline constexpr unsigned zr32_rs2(std::uint32_t w) {
    return (w >> 14) & 15u;
}
inline constexpr bool zr32_long(std::uint32_t w) {
    return (w >> 13) & 1u;
}
// imm13 sign-extended to 32 bits (two's-complement wrap of the 13-bit field).
inline constexpr std::uint32_t zr32_imm13(std::uint32_t w) {
    return ((w & 0x1FFFu) ^ 0x1000u) - 0x1000u;
}

inline constexpr std::uint32_t zr32_encode(unsigned op, unsigned rd, unsigned rs1, unsigned rs2,
                                           bool long_form, std::int32_t imm13) {
    return std::uint32_t(op & 63u) << 26 | std::uint32_t(rd & 15u) << 22 |
           std::uint32_t(rs1 & 15u) << 18 | std::uint32_t(rs2 & 15u) << 14 |
           std::uint32_t(long_form ? 1u : 0u) << 13 | (std::uint32_t(imm13) & 0x1FFFu);
}

constexpr std::uint32_t ZR32_CPUID_VALUE = 0x3233525A;  // "ZR32" as a little-endian word

}  // namespace virari::isa
