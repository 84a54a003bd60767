/*
 * Maps and releases the cache's memory, a fresh cache having free and start at the writable view's
 * first byte.
 */
#include "virari/jit/code_cache.h"

namespace virari::jit {

bool code_cache_map(CodeCache& c, std::size_t bytes) {
    c = CodeCache{};
    if (!host::map_code_memory(c.memory, bytes)) return false;
    c.free = c.start = c.memory.writable;
    return true;
}

void code_cache_release(CodeCache& c) {
    host::release_code_memory(c.memory);
    c = CodeCache{};
}

}  // namespace virari::jit
