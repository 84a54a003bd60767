// What TUQ-VM32's computing instructions make of their operands, written once for every engine
// that executes them: the interpreter, the translator's stepper, and the translator where it
// folds instructions whose operands it knows.  Faults (a zero divisor) are the engines' own.
#pragma once

#include <cstdint>

#include "virari/isa/guest_arith.h"
#include "virari/isa/vm32_isa.h"

namespace virari::isa {

// Whether a two-operand instruction divides (and so faults on a zero divisor).
constexpr bool vm32_divides(unsigned op) {
    return op == VM32_DIV || op == VM32_REM;
}

// The two-operand group: a op b, with b the top word.  b is not 0 for DIV and REM.
constexpr std::uint32_t vm32_binary(unsigned op, std::uint32_t a, std::uint32_t b) {
    switch (op) {
        case VM32_ADD: return arith::add(a, b);
        case VM32_SUB: return arith::sub(a, b);
        case VM32_MUL: return arith::mul(a, b);
        case VM32_DIV: return arith::div_signed(a, b);
        case VM32_REM: return arith::rem_signed(a, b);
        case VM32_AND: return a & b;
        case VM32_OR: return a | b;
        case VM32_XOR: return a ^ b;
        case VM32_SHL: return arith::shl(a, b);
        case VM32_SRA: return arith::sra(a, b);
        case VM32_SRL: return arith::srl(a, b);
        case VM32_SEQ: return arith::flag(a == b);
        case VM32_SNE: return arith::flag(a != b);
        case VM32_SLT: return arith::flag(arith::lt_signed(a, b));
        case VM32_SLE: return arith::flag(arith::le_signed(a, b));
        case VM32_SGT: return arith::flag(arith::lt_signed(b, a));
        default: return arith::flag(arith::le_signed(b, a));  // SGE
    }
}

// The one-operand instructions that replace the top word: SXB, NEG, LNOT, NOT.
constexpr std::uint32_t vm32_unary(unsigned op, std::uint32_t v) {
    switch (op) {
        case VM32_NEG: return arith::sub(0, v);  // 0x80000000 stays
        case VM32_NOT: return ~v;
        case VM32_LNOT: return arith::flag(v == 0);
        default: return arith::sign_extend_byte(v);  // SXB
    }
}

}  // namespace virari::isa
