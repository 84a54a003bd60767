#include "virari/loader/image.h"

#include <algorithm>
#include <cstring>

#include "virari/core/settings.h"
#include "virari/host/memory.h"

namespace virari {

bool compute_layout(const ExeHeader& h, Layout* out) {
    // Every sum in 64 bits; the layout is usable only when each result fits 32 bits.
    const std::uint64_t stack = h.stack_size ? h.stack_size : DEFAULT_STACK_SIZE;
    const std::uint64_t heap = h.heap_size ? h.heap_size : DEFAULT_HEAP_SIZE;
    const std::uint64_t data_addr =
        GUEST_BASE + ((std::uint64_t{h.code_size} + h.gap_size + 15) & ~std::uint64_t{15});
    const std::uint64_t data_end = data_addr + h.data_size;
    const std::uint64_t brk = (data_end + 15) & ~std::uint64_t{15};
    const std::uint64_t mem_size = (data_end + stack + heap + 4095) & ~std::uint64_t{4095};
    if (mem_size > 0xFFFFFFFFu) return false;
    out->stack_size = std::uint32_t(stack);
    out->heap_size = std::uint32_t(heap);
    out->data_addr = std::uint32_t(data_addr);
    out->data_end = std::uint32_t(data_end);
    out->brk = std::uint32_t(brk);
    out->mem_size = std::uint32_t(mem_size);
    out->heap_limit = std::uint32_t(mem_size - stack);
    return true;
}

bool argument_block_fits(std::uint32_t mem_size, int argc, char** argv) {
    const int n = argc < MAX_GUEST_ARGS ? argc : MAX_GUEST_ARGS;
    std::uint64_t strings = 0;
    for (int k = 0; k < n; ++k) strings += std::strlen(argv[k]) + 1;
    if (strings > mem_size) return false;
    const std::uint64_t aligned_top = (mem_size - strings) & ~std::uint64_t{3};
    // Below the aligned top: the zero word, n pointers, the array address and the count.
    return aligned_top >= GUEST_BASE + 12 + 4 * std::uint64_t(n);
}

// Guest memory of the runs now under way: the top-level run's and every child's still running.
static std::uint64_t guest_memory_held = 0;

std::uint8_t* allocate_guest_memory(std::uint32_t size) {
    // Whole images count, touched or not: a guest may touch every page of its own, so only
    // this bound holds whatever the guest goes on to do.
    if (max_memory != 0 && guest_memory_held + size > max_memory) return nullptr;
    // A program asking for a 1 GiB heap starts as fast as one asking for the default.
    auto* mem = static_cast<std::uint8_t*>(host::allocate_zeroed(size));
    if (mem) guest_memory_held += size;
    return mem;
}

void free_guest_memory(std::uint8_t* mem, std::uint32_t size) {
    host::free_zeroed(mem, size);
    guest_memory_held -= size;
}

void copy_into_fresh_memory(std::uint8_t* mem, std::uint32_t at, const std::uint8_t* from,
                            std::uint32_t n) {
    constexpr std::uint32_t PAGE = 4096;  // the smallest host page
    std::uint32_t done = 0;
    while (done < n) {
        const std::uint32_t to = at + done;  // below 2^32: the image lies inside guest memory
        const std::uint32_t piece = std::min(n - done, PAGE - to % PAGE);
        const std::uint8_t* src = from + done;
        if (std::any_of(src, src + piece, [](std::uint8_t b) { return b != 0; }))
            std::memcpy(mem + to, src, piece);
        done += piece;
    }
}

std::uint32_t write_argument_block(Machine& m, int argc, char** argv) {
    const int n = argc < MAX_GUEST_ARGS ? argc : MAX_GUEST_ARGS;  // further arguments dropped
    std::uint32_t addr[MAX_GUEST_ARGS];
    std::uint32_t cursor = m.mem_size;
    for (int k = n - 1; k >= 0; --k) {
        const std::size_t len = std::strlen(argv[k]) + 1;
        cursor -= std::uint32_t(len);
        std::memcpy(m.mem + cursor, argv[k], len);
        addr[k] = cursor;
    }
    const std::uint32_t aligned_top = cursor & ~3u;
    store_u32(m.mem + aligned_top - 4, 0);
    const std::uint32_t array = aligned_top - 4 - 4 * std::uint32_t(n);
    for (int k = 0; k < n; ++k) store_u32(m.mem + array + 4 * std::uint32_t(k), addr[k]);
    store_u32(m.mem + array - 4, array);
    store_u32(m.mem + array - 8, std::uint32_t(n));
    return array - 8;
}

}  // namespace virari
