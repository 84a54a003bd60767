/*
 * Moves strings across the guest memory boundary and keeps the Machine's list of changed spans.
 * Copying in checks each address as it goes, while copying out relies on a range check made
 * beforehand and then adds its own span to the list.
 */
#include "virari/sys/guest_mem.h"

#include <algorithm>
#include <cstring>

#include "virari/sys/syscall.h"

namespace virari {

bool guest_range_ok(const Machine& m, std::uint32_t a, std::uint32_t n) {
    if (std::int32_t(n) < 0) return false;
    return guest_ok(m, a, n);
}

std::int32_t copy_guest_path(const Machine& m, std::uint32_t a, char* dst) {
    if (a < GUEST_BASE) return GUEST_EINVAL;
    for (std::uint32_t i = 0; i < GUEST_PATH_MAX; ++i) {
        // Summed in 64 bits, so an address near 2^32 fails the size test instead of wrapping to
        // low memory.
        const std::uint64_t at = std::uint64_t{a} + i;
        if (at >= m.mem_size) return GUEST_EINVAL;  // runs off the end of guest memory
        dst[i] = char(m.mem[at]);
        if (dst[i] == '\0') return 0;
    }
    dst[GUEST_PATH_MAX - 1] = '\0';
    return GUEST_EINVAL;  // longer than 259 bytes
}

void note_guest_write(Machine& m, std::uint32_t a, std::uint32_t n) {
    if (n == 0) return;
    CallWrites& w = m.call_writes;
    if (w.count == CALL_WRITES_MAX) {
        // Full: every span so far becomes one that covers them all, the new one among them.
        std::uint64_t low = a, high = std::uint64_t{a} + n;
        for (const GuestSpan& s : w.spans) {
            low = std::min<std::uint64_t>(low, s.addr);
            high = std::max(high, std::uint64_t{s.addr} + s.len);
        }
        // Spans {0x1000, 16} and {0x5000, 4} merge to {0x1000, 0x4004}: untouched bytes between
        // them count as changed, but no written byte is lost.
        w.spans[0] = GuestSpan{std::uint32_t(low), std::uint32_t(high - low)};
        w.count = 1;
        return;
    }
    w.spans[w.count++] = GuestSpan{a, n};
}

std::int32_t put_guest_string(Machine& m, const char* text, std::uint32_t a, std::uint32_t n) {
    std::size_t k = std::strlen(text);
    // With n = 5, a nine-byte text gives k = 4: four bytes, the zero at a + 4, five bytes noted.
    if (k > n - 1) k = n - 1;
    std::memcpy(m.mem + a, text, k);
    m.mem[std::uint64_t{a} + k] = 0;
    note_guest_write(m, a, std::uint32_t(k) + 1);
    return std::int32_t(k);
}

}  // namespace virari
