#include "virari/host/bytes.h"

#include <cstring>

namespace virari::host {

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))

namespace {

// The loops are written once, on the compilers' generic vectors of W bytes, and compiled twice:
// into a function built for AVX2 (W = 32) and into one for the x86-64 baseline (W = 16).  Every
// load and store goes through memcpy, which says nothing of the spans' types or alignment; the
// stores are aligned all the same, which is what makes a long run of them fast.  A span's first
// and last W bytes are loaded before anything is stored and stored last, so the loops need
// neither a byte loop at either end nor a care for what the stores overwrite there.
typedef std::uint8_t Bytes16 __attribute__((vector_size(16)));
typedef std::uint8_t Bytes32 __attribute__((vector_size(32)));
template <std::size_t W>
struct VectorOf;
template <>
struct VectorOf<16> {
    using type = Bytes16;
};
template <>
struct VectorOf<32> {
    using type = Bytes32;
};
template <std::size_t W>
using Vector = typename VectorOf<W>::type;

template <std::size_t W>
std::size_t to_aligned(const std::uint8_t* p) {
    return W - std::size_t(reinterpret_cast<std::uintptr_t>(p) & (W - 1));  // 1 .. W
}

template <std::size_t W>
__attribute__((always_inline)) inline void fill_loop(std::uint8_t* dst, std::uint8_t value,
                                                     std::size_t n) {
    Vector<W> v;
    std::memset(&v, value, W);
    std::memcpy(dst, &v, W);
    std::size_t i = to_aligned<W>(dst);
    for (; i + 4 * W <= n; i += 4 * W)
        for (std::size_t k = 0; k < 4 * W; k += W) std::memcpy(dst + i + k, &v, W);
    for (; i + W <= n; i += W) std::memcpy(dst + i, &v, W);
    std::memcpy(dst + n - W, &v, W);
}

// Forward, so correct where dst lies below src even when the spans overlap: each group of four
// vectors is loaded before it is stored, and the stores never reach a source byte not yet read.
template <std::size_t W>
__attribute__((always_inline)) inline void copy_up(std::uint8_t* dst, const std::uint8_t* src,
                                                   std::size_t n) {
    Vector<W> first, last, a, b, c, d;
    std::memcpy(&first, src, W);
    std::memcpy(&last, src + n - W, W);
    std::size_t i = to_aligned<W>(dst);
    for (; i + 4 * W <= n; i += 4 * W) {
        std::memcpy(&a, src + i, W);
        std::memcpy(&b, src + i + W, W);
        std::memcpy(&c, src + i + 2 * W, W);
        std::memcpy(&d, src + i + 3 * W, W);
        std::memcpy(dst + i, &a, W);
        std::memcpy(dst + i + W, &b, W);
        std::memcpy(dst + i + 2 * W, &c, W);
        std::memcpy(dst + i + 3 * W, &d, W);
    }
    for (; i + W <= n; i += W) {
        std::memcpy(&a, src + i, W);
        std::memcpy(dst + i, &a, W);
    }
    std::memcpy(dst, &first, W);
    std::memcpy(dst + n - W, &last, W);
}

// Backward, for dst above src: the mirror image of copy_up.
template <std::size_t W>
__attribute__((always_inline)) inline void copy_down(std::uint8_t* dst, const std::uint8_t* src,
                                                     std::size_t n) {
    Vector<W> first, last, a, b, c, d;
    std::memcpy(&first, src, W);
    std::memcpy(&last, src + n - W, W);
    // dst + end is aligned; [end, n) is within the last W bytes.
    std::size_t end = n - std::size_t(reinterpret_cast<std::uintptr_t>(dst + n) & (W - 1));
    for (; end >= 4 * W; end -= 4 * W) {
        const std::size_t i = end - 4 * W;
        std::memcpy(&a, src + i, W);
        std::memcpy(&b, src + i + W, W);
        std::memcpy(&c, src + i + 2 * W, W);
        std::memcpy(&d, src + i + 3 * W, W);
        std::memcpy(dst + i, &a, W);
        std::memcpy(dst + i + W, &b, W);
        std::memcpy(dst + i + 2 * W, &c, W);
        std::memcpy(dst + i + 3 * W, &d, W);
    }
    for (; end >= W; end -= W) {
        std::memcpy(&a, src + end - W, W);
        std::memcpy(dst + end - W, &a, W);
    }
    std::memcpy(dst + n - W, &last, W);
    std::memcpy(dst, &first, W);
}

template <std::size_t W>
__attribute__((always_inline)) inline void copy_loop(std::uint8_t* dst, const std::uint8_t* src,
                                                     std::size_t n) {
    // Unsigned: dst below src, or at or past its end, is safe to copy forward.
    if (std::uintptr_t(dst) - std::uintptr_t(src) >= n)
        copy_up<W>(dst, src, n);
    else
        copy_down<W>(dst, src, n);
}

__attribute__((target("avx2"))) void fill_wide(std::uint8_t* dst, std::uint8_t value,
                                               std::size_t n) {
    fill_loop<32>(dst, value, n);
}
__attribute__((target("avx2"))) void copy_wide(std::uint8_t* dst, const std::uint8_t* src,
                                               std::size_t n) {
    copy_loop<32>(dst, src, n);
}

}  // namespace

void fill_span_loop(std::uint8_t* dst, std::uint8_t value, std::size_t n, bool wide) {
    if (wide)
        fill_wide(dst, value, n);
    else
        fill_loop<16>(dst, value, n);
}

void copy_span_loop(std::uint8_t* dst, const std::uint8_t* src, std::size_t n, bool wide) {
    if (dst == src) return;
    if (wide)
        copy_wide(dst, src, n);
    else
        copy_loop<16>(dst, src, n);
}

bool span_loops_can_be_wide() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

#else

// No loops of our own on other hosts: the C library's.
void fill_span_loop(std::uint8_t* dst, std::uint8_t value, std::size_t n, bool) {
    std::memset(dst, value, n);
}
void copy_span_loop(std::uint8_t* dst, const std::uint8_t* src, std::size_t n, bool) {
    std::memmove(dst, src, n);
}
bool span_loops_can_be_wide() {
    return false;
}

#endif

}  // namespace virari::host
