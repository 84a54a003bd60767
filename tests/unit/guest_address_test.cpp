#include <gtest/gtest.h>

#include "virari/core/machine.h"

using virari::guest_ok;
using virari::Machine;

TEST(GuestAddress, EdgesOfMemory) {
    Machine m{};
    m.mem_size = 0x20000;
    struct Case {
        std::uint32_t addr;
        std::uint32_t len;
        bool ok;
    } cases[] = {
        {0x20000 - 4, 4, true},                           // last word
        {0x20000 - 3, 4, false},                          // one byte past the end
        {0x20000, 0, true},                               // empty range at the end
        {4095, 1, false},                                 // below the first page
        {4096, 4, true},         {0xFFFFFFFE, 4, false},  // would wrap to 2 in 32 bits
        {0xFFFFFFFF, 0, false},
    };
    for (const Case& c : cases) EXPECT_EQ(guest_ok(m, c.addr, c.len), c.ok) << std::hex << c.addr;
}
