// Guest arithmetic, the same on both machines: 32-bit words that wrap modulo 2^32, signed
// division truncated toward zero with 0x80000000 / -1 defined, shift counts taken modulo 32,
// and comparisons that yield 0 or 1.  Both engines use these so that a program computes the
// same values on either; the division-by-zero fault is the engines' own (its text differs).
#pragma once

#include <cstdint>

namespace virari::arith {

using word = std::uint32_t;

inline constexpr word add(word a, word b) {
    return a + b;  // unsigned: wraps modulo 2^32
}
inline constexpr word sub(word a, word b) {
    return a - b;
}
inline constexpr word mul(word a, word b) {
    return word(std::uint64_t{a} * b);  // the low 32 bits, the same signed or unsigned
}

// Signed quotient, truncated toward zero.  b must not be 0.  0x80000000 / -1 would overflow
// the host's division; the guest gets 0x80000000 back.
inline constexpr word div_signed(word a, word b) {
    if (b == 0xFFFFFFFFu) return 0u - a;  // x / -1 = -x, wrapping (so 0x80000000 stays)
    return word(std::int32_t(a) / std::int32_t(b));
}
// Signed remainder with the sign of a.  b must not be 0.  Anything rem -1 is 0.
inline constexpr word rem_signed(word a, word b) {
    if (b == 0xFFFFFFFFu) return 0;
    return word(std::int32_t(a) % std::int32_t(b));
}
inline constexpr word div_unsigned(word a, word b) {
    return a / b;  // b must not be 0
}
inline constexpr word rem_unsigned(word a, word b) {
    return a % b;
}

// Shifts use only the low five bits of the count: a shift by 32 is a shift by 0.
inline constexpr word shl(word a, word count) {
    return a << (count & 31u);
}
inline constexpr word sra(word a, word count) {
    return word(std::int32_t(a) >> (count & 31u));  // sign-filling
}
inline constexpr word srl(word a, word count) {
    return a >> (count & 31u);
}

// The low 8 bits sign-extended to 32.
inline constexpr word sign_extend_byte(word v) {
    return word(std::int32_t(std::int8_t(std::uint8_t(v))));
}
inline constexpr word sign_extend_half(word v) {
    return word(std::int32_t(std::int16_t(std::uint16_t(v))));
}

// Comparisons as predicates (branches) and as 0/1 words (set instructions).
inline constexpr bool lt_signed(word a, word b) {
    return std::int32_t(a) < std::int32_t(b);
}
inline constexpr bool le_signed(word a, word b) {
    return std::int32_t(a) <= std::int32_t(b);
}
inline constexpr word flag(bool condition) {
    return condition ? 1u : 0u;
}

}  // namespace virari::arith
