#include "virari/host/bytes.h"

#include <cstring>

namespace virari::host {

namespace {

bool wide() {
    static const bool avx2 = span_loops_can_be_wide();
    return avx2;
}

}  // namespace

// The C runtime's for short spans, where a call's own cost dominates; the loops for long ones.
void fill_bytes(std::uint8_t* dst, std::uint8_t value, std::size_t n) {
    if (HAS_SPAN_LOOPS && n >= SPAN_LOOP_MIN)
        fill_span_loop(dst, value, n, wide());
    else
        std::memset(dst, value, n);
}

void copy_bytes(std::uint8_t* dst, const std::uint8_t* src, std::size_t n) {
    if (HAS_SPAN_LOOPS && n >= SPAN_LOOP_MIN)
        copy_span_loop(dst, src, n, wide());
    else
        std::memmove(dst, src, n);
}

}  // namespace virari::host
