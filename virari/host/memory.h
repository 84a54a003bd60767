// Large zero-filled blocks that cost nothing until touched.
#pragma once

#include <cstddef>

namespace virari::host {

// Fresh zero pages from the host: only the pages a run touches take memory, and no byte is
// cleared by hand, however large the block.  nullptr when the host has no room.
void* allocate_zeroed(std::size_t size);
void free_zeroed(void* block, std::size_t size);

}  // namespace virari::host
