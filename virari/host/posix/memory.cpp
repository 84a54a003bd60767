#include "virari/host/memory.h"

#include <sys/mman.h>

namespace virari::host {

void* allocate_zeroed(std::size_t size) {
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

void free_zeroed(void* block, std::size_t size) {
    if (block) munmap(block, size);
}

}  // namespace virari::host
