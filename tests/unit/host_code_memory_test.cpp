// Code memory: the two views show the same pages, code written through one runs from the other,
// and the host's random source answers.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "virari/host/code_memory.h"
#include "virari/host/random.h"

using namespace virari;

namespace {

constexpr std::size_t REGION_BYTES = 64 * 1024;  // whole pages on every host we run on

// Functions returning 42 and 7, of one size, in this host's own instructions; none where the
// test cannot run them.
#if defined(__x86_64__) || defined(_M_X64)
#define HAVE_TEST_FUNCTIONS 1
constexpr std::uint8_t RETURN_42[] = {0xB8, 0x2A, 0x00, 0x00, 0x00, 0xC3};  // mov eax, 42; ret
constexpr std::uint8_t RETURN_7[] = {0xB8, 0x07, 0x00, 0x00, 0x00, 0xC3};   // mov eax, 7; ret
#elif defined(__aarch64__)
#define HAVE_TEST_FUNCTIONS 1
// mov w0, 42; ret  and  mov w0, 7; ret
constexpr std::uint8_t RETURN_42[] = {0x40, 0x05, 0x80, 0x52, 0xC0, 0x03, 0x5F, 0xD6};
constexpr std::uint8_t RETURN_7[] = {0xE0, 0x00, 0x80, 0x52, 0xC0, 0x03, 0x5F, 0xD6};
#else
#define HAVE_TEST_FUNCTIONS 0
#endif

TEST(HostCodeMemory, ViewsShareTheirPagesAndReleaseClears) {
    host::CodeMemory memory;
    ASSERT_TRUE(host::map_code_memory(memory, REGION_BYTES));
    ASSERT_NE(memory.writable, nullptr);
    ASSERT_NE(memory.executable, nullptr);
    EXPECT_NE(memory.writable, memory.executable);
    EXPECT_EQ(memory.bytes, REGION_BYTES);
    // Fresh pages read as zero; bytes written at both ends and in the middle show through the
    // other view at the same offsets.
    for (std::size_t at : {std::size_t{0}, REGION_BYTES / 2 + 3, REGION_BYTES - 1}) {
        SCOPED_TRACE(at);
        EXPECT_EQ(memory.executable[at], 0);
        memory.writable[at] = std::uint8_t(0xC0 + at % 61);
        EXPECT_EQ(memory.executable[at], std::uint8_t(0xC0 + at % 61));
    }
    host::release_code_memory(memory);
    EXPECT_EQ(memory.writable, nullptr);
    EXPECT_EQ(memory.executable, nullptr);
    EXPECT_EQ(memory.bytes, 0u);
    host::release_code_memory(memory);  // released twice: nothing to do
}

TEST(HostCodeMemory, CodeWrittenRunsFromTheExecutableView) {
#if HAVE_TEST_FUNCTIONS
    // A second region written and released meanwhile: one region's views never show another's
    // pages.
    host::CodeMemory memory, other;
    ASSERT_TRUE(host::map_code_memory(memory, REGION_BYTES));
    ASSERT_TRUE(host::map_code_memory(other, REGION_BYTES));
    // Across a page boundary, as translators place code anywhere in the region.
    const std::size_t at = 4096 - 4;
    std::memcpy(memory.writable + at, RETURN_42, sizeof RETURN_42);
    host::code_written(memory, memory.executable + at, sizeof RETURN_42);
    std::memset(other.writable, 0xCC, REGION_BYTES);
    host::release_code_memory(other);
    EXPECT_EQ(std::memcmp(memory.executable + at, RETURN_42, sizeof RETURN_42), 0);
    using Function = int (*)();
    const auto run = reinterpret_cast<Function>(memory.executable + at);
    EXPECT_EQ(run(), 42);
    // Rewritten after it ran, as a translator patches a jump: the next call runs the new code.
    // Not checked on aarch64: its suite runs under qemu-user, which never sees a store through
    // another mapping of code it has translated already, whatever the cache maintenance.
    std::memcpy(memory.writable + at, RETURN_7, sizeof RETURN_7);
    host::code_written(memory, memory.executable + at, sizeof RETURN_7);
#if !defined(__aarch64__)
    EXPECT_EQ(run(), 7);
#endif
    host::release_code_memory(memory);
#else
    GTEST_SKIP() << "no test function in this host's instructions";
#endif
}

TEST(HostRandom, KeysDifferAndOddSizesFill) {
    std::uint32_t first = 0, second = 0;
    ASSERT_TRUE(host::random_bytes(&first, sizeof first));
    ASSERT_TRUE(host::random_bytes(&second, sizeof second));
    EXPECT_NE(first, second);  // equal once in 2^32 runs
    // More than one call's worth of the POSIX source (256 bytes), and an odd count: every byte
    // written (a byte still its fill after all 1000 were written is 1 chance in 2^8 per byte,
    // so the test asks only that most changed).
    std::uint8_t bytes[1001];
    std::memset(bytes, 0, sizeof bytes);
    ASSERT_TRUE(host::random_bytes(bytes, 1000));
    int zero = 0;
    for (int i = 0; i < 1000; ++i) zero += bytes[i] == 0;
    EXPECT_LT(zero, 30);  // about 4 expected
    EXPECT_EQ(bytes[1000], 0);
}

}  // namespace
