#include "virari/host/memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

namespace virari::host {

static void* map_fresh(std::size_t size) {
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

#ifdef __linux__

// A guest that spawns children would map and unmap its memory and its decoded-code table (and
// the translator's tables) once per child.  Mapping is cheap, but the first touch of each fresh
// page and the unmapping (page tables freed, other CPUs' TLBs flushed) are not, least of all on
// a virtual machine: over 1 ms a child there.  So a freed block is kept, zeroed again, for
// the next request of the same size, which is what the next child of the same program asks for.
//
// Zeroed again means: mincore() names the pages in memory, and those that are not all zero are
// cleared by hand (they stay mapped, so the next run touches them without a fault); every run
// of pages not in memory is given back with MADV_DONTNEED, because such a page may have been
// written and then swapped out, and anonymous memory given back reads as zero.  A block with
// much in memory is cheaper to unmap than to clear, and is unmapped.

struct KeptBlock {
    void* at;
    std::size_t size;
};

constexpr int KEPT_BLOCKS = 16;  // the blocks of two runs, with the translator on
constexpr std::size_t KEPT_MAX_SIZE = std::size_t{128} << 20;     // larger ones are unmapped
constexpr std::size_t KEPT_MAX_IN_MEMORY = std::size_t{1} << 20;  // bytes cleared at most
constexpr std::size_t SMALLEST_PAGE = 4096;

static KeptBlock kept[KEPT_BLOCKS];
static int next_evicted;  // the slot given up when all are taken, in turn
static unsigned char in_memory[KEPT_MAX_SIZE / SMALLEST_PAGE];  // mincore's answer, per page

static bool all_zero(const unsigned char* bytes, std::size_t n) {
    for (std::size_t i = 0; i < n; i += sizeof(std::uint64_t)) {
        std::uint64_t word;
        std::memcpy(&word, bytes + i, sizeof word);
        if (word != 0) return false;
    }
    return true;
}

// The first page from `i` on that mincore() named in memory (its low bit), or `pages`.  Most of
// a kept block is not in memory: eight pages are passed over at a time.
static std::size_t next_in_memory(std::size_t i, std::size_t pages) {
    constexpr std::uint64_t LOW_BITS = 0x0101010101010101u;
    while (i + 8 <= pages) {
        std::uint64_t eight;
        std::memcpy(&eight, in_memory + i, sizeof eight);
        if (eight & LOW_BITS) break;
        i += 8;
    }
    while (i < pages && !(in_memory[i] & 1)) ++i;
    return i;
}

// Makes every byte of the block zero again, or returns false (the block is then unmapped).
static bool zero_again(void* block, std::size_t size) {
    const long page_size = sysconf(_SC_PAGESIZE);
    if (page_size < long{SMALLEST_PAGE} || size > KEPT_MAX_SIZE) return false;
    const std::size_t page = std::size_t(page_size);
    const std::size_t pages = (size + page - 1) / page;  // the mapping covers whole pages
    if (mincore(block, size, in_memory) != 0) return false;
    std::size_t resident = 0;
    for (std::size_t i = next_in_memory(0, pages); i < pages; i = next_in_memory(i + 1, pages))
        if (++resident * page > KEPT_MAX_IN_MEMORY) return false;

    auto* base = static_cast<unsigned char*>(block);
    std::size_t gap = 0;  // the first page of a run of pages not in memory
    while (gap < pages) {
        const std::size_t i = next_in_memory(gap, pages);
        if (i > gap && madvise(base + gap * page, (i - gap) * page, MADV_DONTNEED) != 0)
            return false;
        // A page that was only read maps the shared zero page: writing it would take memory.
        if (i < pages && !all_zero(base + i * page, page)) std::memset(base + i * page, 0, page);
        gap = i + 1;
    }
    return true;
}

void* allocate_zeroed(std::size_t size) {
    for (KeptBlock& k : kept) {
        if (k.at && k.size == size) {
            void* block = k.at;
            k = KeptBlock{};
            return block;
        }
    }
    return map_fresh(size);
}

void free_zeroed(void* block, std::size_t size) {
    if (!block) return;
    if (!zero_again(block, size)) {
        munmap(block, size);
        return;
    }
    KeptBlock* slot = nullptr;
    for (KeptBlock& k : kept)
        if (!k.at) slot = &k;
    if (!slot) {
        slot = &kept[next_evicted];
        next_evicted = (next_evicted + 1) % KEPT_BLOCKS;
        munmap(slot->at, slot->size);
    }
    *slot = KeptBlock{block, size};
}

#else

void* allocate_zeroed(std::size_t size) {
    return map_fresh(size);
}

void free_zeroed(void* block, std::size_t size) {
    if (block) munmap(block, size);
}

#endif

}  // namespace virari::host
