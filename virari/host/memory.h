// Large zero-filled blocks that cost nothing until touched.
#pragma once

#include <cstddef>

namespace virari::host {

// Zero pages from the host: only the pages a run touches take memory, however large the block.
// A freed block may be kept, cleared, for the next request of the same size (the next child of
// the same program), which then costs no mapping and no first-touch faults.  nullptr when the
// host has no room.
void* allocate_zeroed(std::size_t size);
void free_zeroed(void* block, std::size_t size);

}  // namespace virari::host
