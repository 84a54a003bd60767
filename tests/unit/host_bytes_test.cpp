// The block fill and copy loops (the Windows build's for long spans; tested here on every x86-64
// host): exactly the C library's result, over every alignment of the two ends and every way two
// spans can overlap, in both vector widths.  Heap buffers sized to the span, so that the
// sanitizer build catches a load or store past either end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "virari/host/bytes.h"

using namespace virari;

namespace {

std::vector<bool> widths() {
    std::vector<bool> w{false};
    if (host::span_loops_can_be_wide()) w.push_back(true);
    return w;
}

std::vector<std::uint8_t> pattern(std::size_t size) {
    std::vector<std::uint8_t> v(size);
    for (std::size_t i = 0; i < size; ++i) v[i] = std::uint8_t(i * 131u + (i >> 8) + 7u);
    return v;
}

// Lengths at and around the loops' steps (16, 32, 4 x 16 and 4 x 32 bytes) from the shortest
// span they take.
const std::size_t LENGTHS[] = {host::SPAN_LOOP_MIN,       host::SPAN_LOOP_MIN + 1,
                               host::SPAN_LOOP_MIN + 31,  host::SPAN_LOOP_MIN + 64 + 17,
                               host::SPAN_LOOP_MIN + 127, 5000};

TEST(HostBytes, CopiesAsMemmoveForEveryOverlapAndAlignment) {
    // dst - src: overlaps in either direction by less than, exactly and more than a vector or a
    // group of four, and spans apart.
    const std::ptrdiff_t shifts[] = {-129, -64, -33, -32, -31, -17, -16, -3,  -1,  0,
                                     1,    3,   15,  16,  17,  32,  33,  127, 128, 6000};
    for (bool wide : widths())
        for (std::size_t n : LENGTHS)
            for (std::ptrdiff_t shift : shifts)
                for (std::size_t src_at = 0; src_at < 32; src_at += 5) {
                    // From the buffer's start (shift -129, src_at 0) to its end.
                    const std::size_t from = src_at + 129;
                    const std::size_t to = std::size_t(std::ptrdiff_t(from) + shift);
                    std::vector<std::uint8_t> want = pattern(std::max(from, to) + n), got = want;
                    std::memmove(want.data() + to, want.data() + from, n);
                    host::copy_span_loop(got.data() + to, got.data() + from, n, wide);
                    ASSERT_EQ(got, want) << "wide " << wide << ", n " << n << ", dst - src "
                                         << shift << ", src at " << src_at;
                }
}

TEST(HostBytes, FillsExactlyTheSpan) {
    for (bool wide : widths())
        for (std::size_t n : LENGTHS)
            for (std::size_t at = 0; at < 32; at += 3) {
                std::vector<std::uint8_t> want = pattern(at + n + 40), got = want;
                std::memset(want.data() + at, 0xA5, n);
                host::fill_span_loop(got.data() + at, 0xA5, n, wide);
                ASSERT_EQ(got, want) << "wide " << wide << ", n " << n << ", at " << at;
            }
}

}  // namespace
