// The shared guest arithmetic against a plain reference in 64-bit integers, over every pair of
// edge values: sign boundaries, byte and half-word boundaries, shift counts around 32.
#include "virari/isa/guest_arith.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

namespace arith = virari::arith;
using word = std::uint32_t;

// Every value serves as either operand, giving 30 * 30 = 900 pairs, and also as a shift count,
// which is why 31, 32, 33, 63 and 64 are here.
const std::vector<word> edge_values = {
    0,          1,          2,          3,          5,          7,          8,          31,
    32,         33,         63,         64,         0x7F,       0x80,       0xFF,       0x100,
    0x17F,      0x7FFF,     0x8000,     0xFFFF,     0x10000,    0x7FFFFFFE, 0x7FFFFFFF, 0x80000000,
    0x80000001, 0xFFFFFFF9, 0xFFFFFFFE, 0xFFFFFFFF, 0xDEADBEEF, 0x12345678,
};

// Two's complement by subtraction, with no narrowing cast: 0xFFFFFFFE becomes 4294967294 -
// 4294967296 = -2.
std::int64_t as_signed(word v) {
    return v >= 0x80000000u ? std::int64_t(v) - 0x100000000 : std::int64_t(v);
}
word to_word(std::int64_t v) {
    return word(std::uint64_t(v) & 0xFFFFFFFFu);  // keep the low 32 bits: the wrap
}

// Division toward zero done on magnitudes, so the reference owes nothing to the host's rules.
std::int64_t ref_quotient(std::int64_t a, std::int64_t b) {
    // In 64 bits even -0x80000000 can be negated without overflow. For -7 / 2 this gives 7 / 2 =
    // 3, and the differing signs make it -3.
    const std::int64_t q = (a < 0 ? -a : a) / (b < 0 ? -b : b);
    return (a < 0) != (b < 0) ? -q : q;
}

// Doubles once per step, with the count taken modulo 32, so 33 shifts by one. At most 31 doublings
// of a 32-bit value still fit in 64 bits.
word ref_shift_left(word a, word count) {
    std::uint64_t v = a;
    for (word i = 0; i < count % 32; ++i) v *= 2;
    return to_word(std::int64_t(v & 0xFFFFFFFFu));
}
word ref_shift_right(word a, word count, bool arithmetic) {
    std::int64_t v = arithmetic ? as_signed(a) : std::int64_t(a);
    // Plain division would round -5 / 2 to -2, but an arithmetic shift gives -3, hence (-5 - 1) /
    // 2. At -1 it stays -1.
    for (word i = 0; i < count % 32; ++i) v = v >= 0 ? v / 2 : (v - 1) / 2;  // floor
    return to_word(v);
}

TEST(GuestArith, EveryPairOfEdgeValues) {
    for (word a : edge_values) {
        for (word b : edge_values) {
            const std::int64_t sa = as_signed(a), sb = as_signed(b);
            SCOPED_TRACE(testing::Message() << std::hex << "a=0x" << a << " b=0x" << b);
            EXPECT_EQ(arith::add(a, b), to_word(sa + sb));
            EXPECT_EQ(arith::sub(a, b), to_word(sa - sb));
            EXPECT_EQ(arith::mul(a, b), to_word(sa * sb));  // signed product, low 32 bits
            // Zero divisors are left out because the reference itself would divide by zero.
            if (b != 0) {
                const std::int64_t q = ref_quotient(sa, sb);
                EXPECT_EQ(arith::div_signed(a, b), to_word(q));
                EXPECT_EQ(arith::rem_signed(a, b), to_word(sa - q * sb));
                EXPECT_EQ(arith::div_unsigned(a, b), word(std::uint64_t(a) / b));
                EXPECT_EQ(arith::rem_unsigned(a, b), word(std::uint64_t(a) % b));
            }
            EXPECT_EQ(arith::shl(a, b), ref_shift_left(a, b));
            EXPECT_EQ(arith::sra(a, b), ref_shift_right(a, b, true));
            EXPECT_EQ(arith::srl(a, b), ref_shift_right(a, b, false));
            EXPECT_EQ(arith::lt_signed(a, b), sa < sb);
            EXPECT_EQ(arith::le_signed(a, b), sa <= sb);
        }
        const std::int64_t low_byte = a & 0xFF;
        // The upper bits must not matter: 0x17F gives 127, while 0x80 gives -128, that is
        // 0xFFFFFF80.
        EXPECT_EQ(arith::sign_extend_byte(a), to_word(low_byte >= 128 ? low_byte - 256 : low_byte));
        const std::int64_t low_half = a & 0xFFFF;
        EXPECT_EQ(arith::sign_extend_half(a),
                  to_word(low_half >= 32768 ? low_half - 65536 : low_half));
    }
}

TEST(GuestArith, TheCasesThatOverflowAHostDivision) {
    // The true quotient, 2^31, does not fit a signed 32-bit word and wraps back to 0x80000000,
    // leaving remainder 0; the same division on a host int is undefined.
    EXPECT_EQ(arith::div_signed(0x80000000u, 0xFFFFFFFFu), 0x80000000u);
    EXPECT_EQ(arith::rem_signed(0x80000000u, 0xFFFFFFFFu), 0u);
    // Rounding is toward zero and the remainder takes the dividend's sign: -7 = -3 * 2 - 1.
    EXPECT_EQ(arith::div_signed(word(-7), 2), word(-3));
    EXPECT_EQ(arith::rem_signed(word(-7), 2), word(-1));
}

}  // namespace
