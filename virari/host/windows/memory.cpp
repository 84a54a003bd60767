#include "virari/host/memory.h"

#include <windows.h>

namespace virari::host {

// Committed pages read as zero and take physical memory only once a run touches them.
void* allocate_zeroed(std::size_t size) {
    return VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void free_zeroed(void* block, std::size_t) {
    if (block) VirtualFree(block, 0, MEM_RELEASE);
}

}  // namespace virari::host
