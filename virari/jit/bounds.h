// The bounds a translator keeps its records within, the same for both machines: how far into
// guest memory blocks may start, and how much host memory the code cache and the block records
// take.  Added with the TUQ-VM32 front end; usable by any.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "virari/jit/backend.h"

namespace virari::jit {

// Guest bytes from GUEST_BASE where a block may start.
constexpr std::uint32_t WINDOW_MAX = 16u << 20;
// The code cache and the block index's pieces.  No larger than the backend's jumps reach, so
// that any jump in the cache may be patched to any block in it (1 MiB on aarch64).
constexpr std::size_t CACHE_BYTES = std::min(std::size_t{8} << 20, CODE_REACH);
constexpr std::uint32_t MAX_BLOCKS = 1u << 15;
// Guest instructions one block compiles at most.
constexpr int BLOCK_MAX_INSNS = 64;

}  // namespace virari::jit
