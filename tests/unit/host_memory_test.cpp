// Zero-filled blocks: a block handed out reads as zero whatever the block freed before it held,
// and freed blocks kept for reuse stay few.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "virari/host/memory.h"

using namespace virari;

namespace {

constexpr std::size_t KiB = 1024, MiB = 1024 * KiB;

// The process's address space in KiB (VmSize), or -1 where the host does not show it.
long address_space_kib() {
    std::ifstream status("/proc/self/status");
    std::string key;
    long value = 0;
    while (status >> key) {
        if (key == "VmSize:" && status >> value) return value;
        std::getline(status, key);
    }
    return -1;
}

TEST(HostMemory, BlocksComeZeroAfterAnyUse) {
    // Bytes written at every `stride` from `first`, then the block freed and one of the same
    // size asked for, twice: blocks kept with a few pages written, with as many as may be
    // cleared, given back with more or for their size, and sizes not a whole page.
    struct Case {
        const char* what;
        std::size_t size, first, stride;
    } const cases[] = {
        {"first and last byte", 10000, 0, 9999},
        {"one word in the middle", 3 * MiB + 5, 3 * MiB / 2, 3 * MiB},
        {"every 64th page", 8 * MiB, 4095, 64 * 4096},
        {"every page of 1 MiB", MiB, 17, 4096},
        {"every page of 3 MiB", 3 * MiB, 0, 4096},
        {"two pages of 200 MiB", 200 * MiB, 4096, 199 * MiB},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (int round = 0; round < 2; ++round) {
            auto* block = static_cast<std::uint8_t*>(host::allocate_zeroed(c.size));
            ASSERT_NE(block, nullptr);
            for (std::size_t at = c.first; at < c.size; at += c.stride) {
                ASSERT_EQ(block[at], 0) << "offset " << at << ", round " << round;
                block[at] = 0xA5;
            }
            host::free_zeroed(block, c.size);
        }
    }
}

TEST(HostMemory, FreedBlocksKeptAreFew) {
    const long before = address_space_kib();
    if (before < 0) GTEST_SKIP() << "no /proc/self/status";
    // Sixty sizes of over 1 MiB, each asked for once and freed with a page written: all but
    // a few of them unmapped in the end.
    for (std::size_t k = 0; k < 60; ++k) {
        const std::size_t size = MiB + k * 4096;
        auto* block = static_cast<std::uint8_t*>(host::allocate_zeroed(size));
        ASSERT_NE(block, nullptr);
        block[0] = 1;
        host::free_zeroed(block, size);
    }
    EXPECT_LT(address_space_kib() - before, long{32 * 1024});
}

}  // namespace
