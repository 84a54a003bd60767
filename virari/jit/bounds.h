// The bounds a translator keeps its records within, the same for both machines: how far into
// guest memory blocks may start, and how much host memory the code cache and the block records
// take.  Added with the TUQ-VM32 front end; usable by any.
#pragma once

#include <cstddef>
#include <cstdint>

namespace virari::jit {

// Guest bytes from GUEST_BASE where a block may start.
constexpr std::uint32_t WINDOW_MAX = 16u << 20;
// The code cache and the block index's pieces.
constexpr std::size_t CACHE_BYTES = 8u << 20;
constexpr std::uint32_t MAX_BLOCKS = 1u << 15;
// Guest instructions one block compiles at most.
constexpr int BLOCK_MAX_INSNS = 64;

}  // namespace virari::jit
