// Where a translator's blocks are, by guest address: the host entry of each block by the guest
// address it starts at, and which guest bytes translated code was made from, so that a write
// there throws the translation away before the guest runs stale code.  Guest- and
// host-independent: both translators keep one.
//
// Blocks start within a window of guest memory from GUEST_BASE, counted in units of
// 1 << unit_shift bytes (ZR-32 instructions are words, TUQ-VM32's bytes).  Translated code may
// cover guest bytes past a block's start unit (a block is several instructions; a block may be
// made of pieces of code that are not adjacent), recorded as pieces.
#pragma once

#include <cstdint>

#include "virari/core/machine.h"
#include "virari/jit/code_cache.h"

namespace virari::jit {

// Guest bytes [from, to) compiled into the block that starts at entry_pc.
struct BlockPiece {
    std::uint32_t entry_pc;
    std::uint32_t from;
    std::uint32_t to;
};

struct BlockIndex {
    void** entries;          // host entry of the block starting at each window unit, or null
    std::uint8_t* code_map;  // 1 for each window unit that translated code was made from
    BlockPiece* pieces;
    std::uint32_t piece_count;
    std::uint32_t max_pieces;
    std::uint32_t capacity;  // window units the tables hold
    unsigned unit_shift;
    std::uint32_t code_end;  // every translated guest byte lies below this address (0: none)
};

// The tables for `capacity` units and `max_pieces` pieces, empty; false (nothing held) when the
// host has no room.
bool block_index_make(BlockIndex& x, std::uint32_t capacity, unsigned unit_shift,
                      std::uint32_t max_pieces);
void block_index_release(BlockIndex& x);

// The window unit of guest address a (a at or above GUEST_BASE, inside the window).
inline std::uint32_t block_unit(const BlockIndex& x, std::uint32_t a) {
    return (a - GUEST_BASE) >> x.unit_shift;
}

// Whether `more` pieces still fit.
inline bool block_index_has_room(const BlockIndex& x, std::uint32_t more) {
    return x.piece_count + more <= x.max_pieces;
}

// Records that host code for the block at entry_pc was made from guest bytes [from, to)
// (inside the window).  An empty piece (from == to) only lets a flush forget the entry of a
// block that compiles no guest instruction (one that steps its first).  The caller checked
// the room.
void block_index_add_piece(BlockIndex& x, std::uint32_t entry_pc, std::uint32_t from,
                           std::uint32_t to);

// Whether guest bytes [a, a + n) overlap bytes translated code was made from.
bool block_index_written(const BlockIndex& x, std::uint32_t a, std::uint64_t n);

// Forgets every block: entries, code map and pieces.
void block_index_clear(BlockIndex& x);

// ---- entries by guest address ----
// Added for the TUQ-VM32 front end; usable by any.

// The host entry of the block that starts at guest address pc, or null: none there, or pc
// outside the window.
inline void* block_index_entry(const BlockIndex& x, std::uint32_t pc) {
    if (pc < GUEST_BASE || block_unit(x, pc) >= x.capacity) return nullptr;
    return x.entries[block_unit(x, pc)];
}

// Makes `entry` the host entry of the block that starts at guest address pc (in the window).
inline void block_index_set_entry(BlockIndex& x, std::uint32_t pc, void* entry) {
    x.entries[block_unit(x, pc)] = entry;
}

// The host code of the block that starts at guest address pc, as a jump from code in the cache
// reaches it (the writable view), or null where there is none yet.
inline const std::uint8_t* block_index_code(const BlockIndex& x, const CodeCache& c,
                                            std::uint32_t pc) {
    const void* entry = block_index_entry(x, pc);
    return entry ? writable_view(c, entry) : nullptr;
}

}  // namespace virari::jit
