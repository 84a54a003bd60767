// The guest image as the loader builds it: layout arithmetic and the argument block.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "virari/core/machine.h"
#include "virari/loader/image.h"
#include "virari/loader/zre.h"

using namespace virari;

namespace {

ExeHeader make_header(std::uint32_t code, std::uint32_t data, std::uint32_t gap = 0,
                      std::uint32_t stack = 0, std::uint32_t heap = 0) {
    ExeHeader h{};
    h.magic = ZRE_MAGIC;
    h.target = TARGET_ZR32;
    h.base = GUEST_BASE;
    h.entry = 4096;
    h.code_size = code;
    h.gap_size = gap;
    h.data_size = data;
    h.stack_size = stack;
    h.heap_size = heap;
    return h;
}

// A machine with its memory, freed at the end of the test.
struct Image {
    Machine m{};
    explicit Image(std::uint32_t size) {
        m.mem_size = size;
        m.mem = allocate_guest_memory(size);
    }
    ~Image() { free_guest_memory(m.mem, m.mem_size); }
    std::uint32_t word(std::uint32_t a) const { return load_u32(m.mem + a); }
    std::string string_at(std::uint32_t a) const {
        return reinterpret_cast<const char*>(m.mem + a);
    }
};

}  // namespace

TEST(Layout, DefaultsAndRounding) {
    Layout l{};
    ASSERT_TRUE(compute_layout(make_header(0x100, 0x20), &l));
    EXPECT_EQ(l.data_addr, 0x1100u);
    EXPECT_EQ(l.data_end, 0x1120u);
    EXPECT_EQ(l.brk, 0x1120u);
    EXPECT_EQ(l.mem_size, (0x1120u + 0x10000 + 0x400000 + 4095) & ~4095u);
    EXPECT_EQ(l.heap_limit, l.mem_size - 0x10000);

    ASSERT_TRUE(compute_layout(make_header(0x100, 0), &l));
    EXPECT_EQ(l.data_addr, 0x1100u);
    EXPECT_EQ(l.brk, 0x1100u);

    // Code and gap round up to 16 before the data; the break rounds the data end up to 16.
    ASSERT_TRUE(compute_layout(make_header(5, 3, 7, 100, 200), &l));
    EXPECT_EQ(l.data_addr, 4096u + 16);
    EXPECT_EQ(l.data_end, 4096u + 19);
    EXPECT_EQ(l.brk, 4096u + 32);
    EXPECT_EQ(l.mem_size, 8192u);
    EXPECT_EQ(l.heap_limit, 8192u - 100);
}

TEST(Layout, SumsPastFourGigabytesAreRefused) {
    Layout l{};
    EXPECT_FALSE(compute_layout(make_header(4, 0, 0xFFFFF000), &l));
    EXPECT_FALSE(compute_layout(make_header(0, 0, 0, 0xFFFFFFFF, 0xFFFFFFFF), &l));
    // The largest memory the arithmetic allows still lays out.
    ASSERT_TRUE(compute_layout(make_header(0, 0, 0, 0x10000, 0xFFFFF000 - 4096 - 0x10000), &l));
    EXPECT_EQ(l.mem_size, 0xFFFFF000u);
}

TEST(ArgumentBlock, TwoArguments) {
    Image img(0x20000);
    char a0[] = "prog.zre", a1[] = "hello";
    char* argv[] = {a0, a1};
    ASSERT_TRUE(argument_block_fits(img.m.mem_size, 2, argv));
    const std::uint32_t M = img.m.mem_size;
    const std::uint32_t sp = write_argument_block(img.m, 2, argv);
    EXPECT_EQ(sp, M - 36);
    EXPECT_EQ(img.word(M - 36), 2u);
    EXPECT_EQ(img.word(M - 32), M - 28);
    EXPECT_EQ(img.word(M - 28), M - 15);
    EXPECT_EQ(img.word(M - 24), M - 6);
    EXPECT_EQ(img.word(M - 20), 0u);
    EXPECT_EQ(img.string_at(M - 15), "prog.zre");
    EXPECT_EQ(img.string_at(M - 6), "hello");
    EXPECT_EQ(img.m.mem[M - 1], 0);  // the last byte ends the last argument
}

TEST(ArgumentBlock, SeventyArgumentsBecomeSixtyFourAndEmptyOnesTakeOneByte) {
    Image img(0x20000);
    std::vector<std::string> storage;
    for (int k = 0; k < 70; ++k) storage.push_back(k == 63 ? "" : "arg" + std::to_string(k));
    std::vector<char*> argv;
    for (auto& s : storage) argv.push_back(s.data());
    const std::uint32_t sp = write_argument_block(img.m, 70, argv.data());
    EXPECT_EQ(img.word(sp), 64u);
    EXPECT_EQ(img.word(sp + 4), sp + 8);
    for (std::uint32_t k = 0; k < 64; ++k)
        EXPECT_EQ(img.string_at(img.word(sp + 8 + 4 * k)), storage[k]) << k;
    EXPECT_EQ(img.word(sp + 8 + 4 * 64), 0u);
    // The empty 64th argument is the single zero byte at the very top.
    EXPECT_EQ(img.word(sp + 8 + 4 * 63), img.m.mem_size - 1);
    EXPECT_EQ(sp % 4, 0u);
}

TEST(ArgumentBlock, FitsOnlyAboveTheFirstPage) {
    // In 8 KiB of memory one argument leaves room for the count, the array address, one pointer
    // and the zero word (16 bytes) above 4096 when its string takes at most 4080 bytes.
    std::string arg(4079, 'x');
    char* argv[] = {arg.data()};
    EXPECT_TRUE(argument_block_fits(8192, 1, argv));
    arg.push_back('x');
    argv[0] = arg.data();
    EXPECT_FALSE(argument_block_fits(8192, 1, argv));
    EXPECT_FALSE(argument_block_fits(4096, 1, argv));
}

TEST(GuestMemory, IsZeroAndLazy) {
    // A gigabyte of guest memory is reserved, not filled.
    Image img(0x40000000);
    ASSERT_NE(img.m.mem, nullptr);
    EXPECT_EQ(img.word(0x3FFFFFFC), 0u);
    EXPECT_EQ(img.word(4096), 0u);
}

TEST(GuestMemory, ImageCopyLeavesOutOnlyZeroPieces) {
    // Non-zero bytes at the ends of a copy and on both sides of each page boundary it crosses,
    // from an unaligned start: every byte lands, zero pieces between them stay untouched zero.
    constexpr std::uint32_t AT = 4096 + 4000, N = 3 * 4096;
    std::vector<std::uint8_t> image(N, 0);
    const std::uint32_t marked[] = {0, 95, 96, 95 + 4096, 96 + 4096, 5000, N - 1};
    for (std::uint32_t i : marked) image[i] = std::uint8_t(i % 251 + 1);
    Image img(8 * 4096);
    copy_into_fresh_memory(img.m.mem, AT, image.data(), N);
    for (std::uint32_t i = 0; i < N; ++i) ASSERT_EQ(img.m.mem[AT + i], image[i]) << "byte " << i;
    EXPECT_EQ(img.m.mem[AT - 1], 0u);
    EXPECT_EQ(img.m.mem[AT + N], 0u);
}
