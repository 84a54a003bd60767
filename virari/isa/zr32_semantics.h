// What the ZR-32 arithmetic, logic and comparison instructions compute and when a branch
// condition holds, written once for the CPU's handlers.
#pragma once

#include <cstdint>

#include "virari/isa/guest_arith.h"
#include "virari/isa/zr32_isa.h"

namespace virari::isa {

// The result of ALU opcode `op` (ADD .. SGEU, not the divisions) for operands a and b.
constexpr std::uint32_t zr32_alu(unsigned op, std::uint32_t a, std::uint32_t b) {
    switch (op) {
        case ZR32_ADD: return a + b;
        case ZR32_SUB: return a - b;
        case ZR32_RSUB: return b - a;
        case ZR32_MUL: return arith::mul(a, b);
        case ZR32_AND: return a & b;
        case ZR32_OR: return a | b;
        case ZR32_XOR: return a ^ b;
        case ZR32_SHL: return arith::shl(a, b);
        case ZR32_SRA: return arith::sra(a, b);
        case ZR32_SRL: return arith::srl(a, b);
        case ZR32_SXB: return arith::sign_extend_byte(a + b);
        case ZR32_SEQ: return a == b;
        case ZR32_SNE: return a != b;
        case ZR32_SLT: return arith::lt_signed(a, b);
        case ZR32_SLE: return arith::le_signed(a, b);
        case ZR32_SGT: return arith::lt_signed(b, a);
        case ZR32_SGE: return arith::le_signed(b, a);
        case ZR32_SLTU: return a < b;
        default: return a >= b;  // SGEU
    }
}

// Whether BR condition `cond` (0..10) holds for x = rs1 and y = rs2.
constexpr bool zr32_branch_taken(unsigned cond, std::uint32_t x, std::uint32_t y) {
    switch (cond) {
        case COND_BRA: return true;
        case COND_BEQ: return x == y;
        case COND_BNE: return x != y;
        case COND_BLT: return arith::lt_signed(x, y);
        case COND_BGE: return !arith::lt_signed(x, y);
        case COND_BLE: return arith::le_signed(x, y);
        case COND_BGT: return !arith::le_signed(x, y);
        case COND_BLTU: return x < y;
        case COND_BGEU: return x >= y;
        case COND_BLEU: return x <= y;
        default: return x > y;  // BGTU
    }
}

}  // namespace virari::isa
