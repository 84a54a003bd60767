// The ZR-32 decoder on its own: blocks and the counts of their rest, block heads, pairs,
// branch targets, and what a write into decoded code empties.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "virari/core/machine.h"
#include "virari/zr32/decode.h"

namespace {

using namespace virari;
using namespace virari::zr32;

constexpr std::uint32_t MEM_SIZE = 0x4000;  // a window of 3072 words

std::uint32_t word(unsigned op, unsigned rd = 0, unsigned rs1 = 0, unsigned rs2 = 0,
                   std::int32_t imm = 0, bool long_form = false) {
    return isa::zr32_encode(op, rd, rs1, rs2, long_form, imm);
}

// Guest memory with words placed from GUEST_BASE on, and its decoded code.
struct Code {
    std::vector<std::uint8_t> mem = std::vector<std::uint8_t>(MEM_SIZE);
    Slot spare[2];
    DecodedCode code{};
    explicit Code(std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> words) {
        for (auto [index, w] : words) store_u32(mem.data() + GUEST_BASE + 4 * index, w);
        open_code(code, mem.data(), MEM_SIZE, spare);
    }
    ~Code() { close_code(code); }
    const Slot& at(std::uint32_t index) const { return code.slots[index]; }
};

TEST(Zr32Decode, BlockCountsItsRestFromEverySlot) {
    // ADD, MUL.L (two words), LW, BNE back to 0: the BNE ends the block and pairs with the LW.
    Code c{{0, word(isa::ZR32_ADD, 1, 1, 0, 1)},
           {1, word(isa::ZR32_MUL, 2, 2, 3, 0, true)},
           {2, 7},
           {3, word(isa::ZR32_LW, 4, 5, 0, 8)},
           {4, word(isa::ZR32_BR, isa::COND_BNE, 4, 0, -4)},
           {5, word(isa::ZR32_HALT)}};
    ASSERT_TRUE(decode_block(c.code, 0));
    // Cycles: ADD 1, MUL.L 2 + 2, LW 1 + 1, BR 1 (not taken).
    const struct {
        std::uint32_t index;
        unsigned count, cycles;
    } rest[] = {{0, 4, 8}, {1, 3, 7}, {3, 2, 3}, {4, 1, 1}};
    for (const auto& r : rest) {
        SCOPED_TRACE(r.index);
        EXPECT_EQ(c.at(r.index).count, r.count);
        EXPECT_EQ(c.at(r.index).cycles, r.cycles);
    }
    EXPECT_EQ(c.at(2).entry, H_DECODE);  // MUL.L's second word is not decoded
    EXPECT_EQ(c.at(1).imm, 7u);
    EXPECT_EQ(c.at(1).stride, 2 * sizeof(Slot));
    EXPECT_EQ(c.at(3).entry, H_LW_BNE);
    EXPECT_EQ(c.at(4).entry, H_BR_BNE);
    EXPECT_EQ(c.at(4).imm, 0u);          // the target's slot: index 0
    EXPECT_EQ(c.at(0).handler, H_HEAD);  // word 0 is a block head
    EXPECT_EQ(c.at(0).entry, H_ADD_I);
    EXPECT_EQ(c.at(5).entry, H_DECODE);  // after the block: not decoded yet
    EXPECT_EQ(unpaired_handler(c.code, 3), H_LW_I);
}

TEST(Zr32Decode, BlocksStopAtHeadsAndAroundLongFormsAcrossThem) {
    const std::uint32_t nop = word(isa::ZR32_NOP);
    Code c{{60, nop},
           {61, nop},
           {62, word(isa::ZR32_NOP, 0, 0, 0, 0, true)},
           {63, 0},
           {64, nop},
           {65, nop},
           {66, word(isa::ZR32_HALT)}};
    // From 60 the run reaches the long form at 62, whose second word is the head at 64 only if
    // it started at 63; here it ends at 63 and the block goes on to the head.
    ASSERT_TRUE(decode_block(c.code, 60));
    EXPECT_EQ(c.at(60).count, 3u);
    EXPECT_EQ(c.at(60).cycles, 2u + 2u + 3u);
    EXPECT_EQ(c.at(60).handler, H_NOP_I);  // not a head: no fall-through entry
    EXPECT_EQ(c.at(64).entry, H_DECODE);
    ASSERT_TRUE(decode_block(c.code, 64));
    EXPECT_EQ(c.at(64).handler, H_HEAD);
    EXPECT_EQ(c.at(64).count, 3u);

    // A long form in the last word before a head is run the full way each time.
    Code d{{126, nop}, {127, word(isa::ZR32_NOP, 0, 0, 0, 0, true)}, {128, 0}};
    ASSERT_TRUE(decode_block(d.code, 126));
    EXPECT_EQ(d.at(126).count, 1u);
    EXPECT_EQ(d.at(127).entry, H_STRAY);
    EXPECT_EQ(d.at(127).count, 0u);
}

TEST(Zr32Decode, BranchTargetsAndLongFormsAtTheEnd) {
    // A branch into the window keeps its slot; one to a misaligned address keeps the address.
    Code c{{0, word(isa::ZR32_BR, isa::COND_BRA, 0, 0, 0, true)},
           {1, 0x1002},
           {2, word(isa::ZR32_BR, isa::COND_BEQ, 0, 0, 3)},
           {3, word(isa::ZR32_BR, 12)}};  // condition 12: faults
    ASSERT_TRUE(decode_block(c.code, 0));
    EXPECT_EQ(c.at(0).entry, H_BR_FAR);
    EXPECT_EQ(c.at(0).imm, 0x1002u);
    ASSERT_TRUE(decode_block(c.code, 2));
    EXPECT_EQ(c.at(2).entry, H_BR_BEQ);
    EXPECT_EQ(c.at(2).imm, 5 * sizeof(Slot));
    ASSERT_TRUE(decode_block(c.code, 3));
    EXPECT_EQ(c.at(3).entry, H_BR_R);

    // A long form in memory's last word cannot be decoded (nor is the slot touched).
    store_u32(c.mem.data() + MEM_SIZE - 4, word(isa::ZR32_NOP, 0, 0, 0, 0, true));
    Slot s{};
    EXPECT_FALSE(decode_one(s, c.mem.data(), MEM_SIZE, MEM_SIZE - 4, c.code.window_words));
    EXPECT_EQ(s.entry, H_DECODE);
}

TEST(Zr32Decode, WritesEmptyTheBlocksThatCoverThem) {
    const std::uint32_t add = word(isa::ZR32_ADD, 1, 1, 0, 1);
    Code c{{62, add},    {63, word(isa::ZR32_JMP, 0, 0, 0, 0, true)},
           {64, 0x1000}, {65, add},
           {66, add},    {67, word(isa::ZR32_HALT)}};
    ASSERT_TRUE(decode_block(c.code, 62));
    ASSERT_TRUE(decode_block(c.code, 65));
    EXPECT_EQ(c.at(63).entry, H_STRAY);
    ASSERT_TRUE(decode_block(c.code, 66));
    // Word 66: the blocks from 65 and 66 cover it, the one from 62 does not.
    EXPECT_TRUE(forget_written(c.code, GUEST_BASE + 4 * 66 + 1, 1));
    EXPECT_EQ(c.at(65).entry, H_DECODE);
    EXPECT_EQ(c.at(66).entry, H_DECODE);
    EXPECT_EQ(c.at(67).entry, H_HALT_I);  // after the word: its block does not reach back
    EXPECT_NE(c.at(62).entry, H_DECODE);
    // The second word of the long form at 63: the slots from 0 below it to it are emptied.
    EXPECT_TRUE(forget_written(c.code, GUEST_BASE + 4 * 64, 4));
    EXPECT_EQ(c.at(62).entry, H_DECODE);
    EXPECT_EQ(c.at(63).entry, H_DECODE);
    // Nothing decoded there any more.
    EXPECT_FALSE(forget_written(c.code, GUEST_BASE + 4 * 62, 8));
    EXPECT_TRUE(forget_written(c.code, GUEST_BASE + 4 * 67, 4));
    EXPECT_EQ(c.at(67).entry, H_DECODE);
}

}  // namespace
