/*
 * Keeps three tables over one window of guest memory and empties them together. Recording a piece
 * marks its units in the code map and raises code_end, which lets the write check dismiss
 * addresses past all code at once. Clearing replays the pieces, so an entry set without a piece
 * would survive it.
 */
#include "virari/jit/block_index.h"

#include <algorithm>
#include <cstring>

#include "virari/host/memory.h"

namespace virari::jit {

bool block_index_make(BlockIndex& x, std::uint32_t capacity, unsigned unit_shift,
                      std::uint32_t max_pieces) {
    x = BlockIndex{};
    x.entries = static_cast<void**>(host::allocate_zeroed(std::size_t{capacity} * sizeof(void*)));
    x.code_map = static_cast<std::uint8_t*>(host::allocate_zeroed(capacity));
    x.pieces = static_cast<BlockPiece*>(
        host::allocate_zeroed(std::size_t{max_pieces} * sizeof(BlockPiece)));
    // Set before the check, since the release on failure hands these sizes back with the pointers.
    x.capacity = capacity;
    x.max_pieces = max_pieces;
    x.unit_shift = unit_shift;
    if (x.entries && x.code_map && x.pieces) return true;
    block_index_release(x);
    return false;
}

void block_index_release(BlockIndex& x) {
    host::free_zeroed(x.entries, std::size_t{x.capacity} * sizeof(void*));
    host::free_zeroed(x.code_map, x.capacity);
    host::free_zeroed(x.pieces, std::size_t{x.max_pieces} * sizeof(BlockPiece));
    x = BlockIndex{};
}

void block_index_add_piece(BlockIndex& x, std::uint32_t entry_pc, std::uint32_t from,
                           std::uint32_t to) {
    x.pieces[x.piece_count++] = BlockPiece{entry_pc, from, to};
    if (from == to) return;
    // The last unit comes from to - 1, as to is exclusive: with unit_shift 2, bytes 4 to 12 past
    // GUEST_BASE mark units 1 and 2.
    const std::uint32_t first = block_unit(x, from), last = block_unit(x, to - 1);
    std::memset(x.code_map + first, 1, last - first + 1);
    x.code_end = std::max(x.code_end, to);
}

bool block_index_written(const BlockIndex& x, std::uint32_t a, std::uint64_t n) {
    if (n == 0 || a >= x.code_end || a < GUEST_BASE) return false;
    // Summed in 64 bits so a range crossing 4 GiB does not wrap; the cut at code_end bounds the
    // scan.
    const std::uint64_t end = std::min<std::uint64_t>(std::uint64_t{a} + n, x.code_end);
    const std::uint32_t last = block_unit(x, std::uint32_t(end - 1));
    for (std::uint32_t u = block_unit(x, a); u <= last; ++u)
        if (x.code_map[u]) return true;
    return false;
}

void block_index_clear(BlockIndex& x) {
    for (std::uint32_t i = 0; i < x.piece_count; ++i) {
        const BlockPiece& p = x.pieces[i];
        x.entries[block_unit(x, p.entry_pc)] = nullptr;
        if (p.from == p.to) continue;
        const std::uint32_t first = block_unit(x, p.from), last = block_unit(x, p.to - 1);
        std::memset(x.code_map + first, 0, last - first + 1);
    }
    x.piece_count = 0;
    x.code_end = 0;
}

}  // namespace virari::jit
