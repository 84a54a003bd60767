// Memory for host code made at run time.  One region seen through two views of the same pages:
// code is written and patched through one and runs from the other, and no page is ever writable
// and executable at once.  Nothing needs its protection changed while the code runs.
#pragma once

#include <cstddef>
#include <cstdint>

namespace virari::host {

struct CodeMemory {
    std::uint8_t* writable;    // the pages as code is written into them: read and write
    std::uint8_t* executable;  // the same pages as they run: read and execute
    std::size_t bytes;         // size of each view
};

// Maps a region of `bytes` (a multiple of the page size), zero-filled; false, and nothing
// mapped, when the host refuses.
bool map_code_memory(CodeMemory& memory, std::size_t bytes);
// Code memory mapped from now on shows in the process's memory map as anonymous memory, which
// perf names from its map file (perf_map.h), instead of as a file perf cannot read: for
// --perf-map.  The two views stay as they are.  Does nothing on hosts without perf.
void map_code_memory_for_perf();

// Unmaps both views; a region never mapped (or released already) is left as it is.
void release_code_memory(CodeMemory& memory);

// To be called once `bytes` of code from `executable_start` (an address in the executable view)
// have been written or patched through the writable view, before they run: a CPU whose
// instruction fetch does not see its own stores (most but x86) would otherwise run stale code.
void code_written(const CodeMemory& memory, const void* executable_start, std::size_t bytes);

}  // namespace virari::host
