// The names the front ends write host code in, whichever backend encodes it: sixteen registers
// and the comparisons' conditions, spelt and numbered as on x86-64 (so that cc ^ 1 is the
// opposite condition), and the buffer an emitter writes into.  x64/emitter.h encodes them as
// they stand; a64/emitter.h maps them onto A64 registers and conditions.
#pragma once

#include <cstdint>

namespace virari::jit {

enum Reg : std::uint8_t {
    RAX = 0,
    RCX,
    RDX,
    RBX,
    RSP,
    RBP,
    RSI,
    RDI,
    R8,
    R9,
    R10,
    R11,
    R12,
    R13,
    R14,
    R15
};

// Conditions as the low nibble of x86's Jcc / SETcc.
enum Cond : std::uint8_t {
    CC_B = 0x2,
    CC_AE = 0x3,
    CC_E = 0x4,
    CC_NE = 0x5,
    CC_BE = 0x6,
    CC_A = 0x7,
    CC_L = 0xC,
    CC_GE = 0xD,
    CC_LE = 0xE,
    CC_G = 0xF
};

// Where the next byte goes, the end of the buffer, and whether it ran out: nothing allocates
// and nothing fails but that, which drops further bytes; the translator then throws the block
// away.
struct Emitter {
    std::uint8_t* at;
    std::uint8_t* end;
    bool full;
};

}  // namespace virari::jit
