// The dispatcher and the rules every call shares: numbering, constants, buffers, strings.
#include <string>

#include "tests/unit/sys_fixture.h"
#include "virari/sys/guest_mem.h"

namespace virari::testing {
namespace {

using SysGate = SysTest;

TEST_F(SysGate, UnknownNumbersAndConstants) {
    struct Case {
        std::uint32_t num;
        std::int32_t result;
    } cases[] = {{28, -38}, {0xFFFFFFFF, -38}, {0x80000000, -38}, {5, 1}, {9, 0}, {14, -1}};
    for (const Case& c : cases) {
        EXPECT_EQ(call({c.num, 1, 0x1000, 7, 9}), c.result) << c.num;
        EXPECT_EQ(end_run, 0) << c.num;
    }
}

TEST_F(SysGate, ExitEndsTheRunWithItsArgument) {
    EXPECT_EQ(call({SYS_EXIT, std::uint32_t(-5)}), -5);
    EXPECT_EQ(end_run, 1);
    EXPECT_EQ(call({SYS_EXIT}), 0);  // missing argument reads as 0
    EXPECT_EQ(end_run, 1);
}

TEST_F(SysGate, BufferIsCheckedBeforeTheDescriptor) {
    put(0x2000, "hello");
    struct Case {
        std::initializer_list<std::uint32_t> args;
        int nargs;
        std::int32_t result;
    } cases[] = {
        {{SYS_WRITE, 1, 0x2000, 5}, 1, -22},          // only the number: fd 0, buffer 0, len 0
        {{SYS_WRITE, 0, 0x2000, 5}, 4, -9},           // usable buffer, stdin is not writable
        {{SYS_READ, 1, 0x2000, 5}, 4, -9},            // stdout is not readable
        {{SYS_READ, 2, 0x2000, 5}, 4, -9},            //
        {{SYS_WRITE, 0, 4095, 5}, 4, -22},            // below the first page
        {{SYS_READ, 1, 0x2000, 0x80000000}, 4, -22},  // negative length
        {{SYS_WRITE, 7, 0x2000, 5}, 4, -9},           // not open
        {{SYS_WRITE, 40, 0x2000, 5}, 4, -9},          // no descriptor at all
        {{SYS_READ, 7, GUEST_MEM - 2, 5}, 4, -22},    // runs past the end
    };
    for (const Case& c : cases)
        EXPECT_EQ(call(c.args, c.nargs), c.result) << *c.args.begin() << " " << c.args.begin()[1];
}

TEST_F(SysGate, BufferRule) {
    struct Case {
        std::uint32_t a, n;
        bool ok;
    } cases[] = {
        {GUEST_MEM, 0, true},      {4096, 0, true},           {4095, 0, false},
        {GUEST_MEM - 4, 4, true},  {GUEST_MEM - 3, 4, false}, {0xFFFFFFFF, 2, false},
        {4096, 0x80000000, false},
    };
    for (const Case& c : cases) EXPECT_EQ(guest_range_ok(m, c.a, c.n), c.ok) << c.a << "+" << c.n;
}

TEST_F(SysGate, StringInRefusesWhatItCannotTakeWhole) {
    char dst[GUEST_PATH_MAX];
    const std::string longest(259, 'p');
    EXPECT_EQ(copy_guest_path(m, put(0x2000, longest), dst), 0);
    EXPECT_EQ(dst, longest);
    EXPECT_EQ(copy_guest_path(m, put(0x2000, longest + "q"), dst), -22);  // never cut
    EXPECT_EQ(copy_guest_path(m, 4095, dst), -22);

    // No terminator before the end of memory: refused, however short or long the string.
    std::memset(memory.data() + GUEST_MEM - 300, 'x', 300);
    EXPECT_EQ(copy_guest_path(m, GUEST_MEM - 3, dst), -22);
    EXPECT_EQ(copy_guest_path(m, GUEST_MEM - 259, dst), -22);
    memory[GUEST_MEM - 1] = 0;
    EXPECT_EQ(copy_guest_path(m, GUEST_MEM - 3, dst), 0);
    EXPECT_STREQ(dst, "xx");
}

TEST_F(SysGate, StringOutCutsToTheBuffer) {
    memory[0x2005] = 0x55;
    EXPECT_EQ(put_guest_string(m, "abcdefghij", 0x2000, 4), 3);
    EXPECT_EQ(text_at(0x2000), "abc");
    EXPECT_EQ(put_guest_string(m, "abcdefghij", 0x2000, 1), 0);
    EXPECT_EQ(text_at(0x2000), "");
    EXPECT_EQ(put_guest_string(m, "ab", 0x2000, 50), 2);
    EXPECT_EQ(memory[0x2005], 0x55);  // nothing past the terminator
}

}  // namespace
}  // namespace virari::testing
