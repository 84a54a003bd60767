#include "virari/jit/code_cache.h"

#include "virari/jit/engines.h"

#if VIRARI_HAS_TRANSLATOR

#include <sys/mman.h>
#include <unistd.h>

namespace virari::jit {

// Two views of one anonymous file: never a page both writable and executable, and nothing is
// mprotected while a guest runs.
bool code_cache_map(CodeCache& c, std::size_t bytes) {
    c = CodeCache{};
    const int fd = memfd_create("virari-code", MFD_CLOEXEC);
    if (fd < 0) return false;
    void* rw = MAP_FAILED;
    void* rx = MAP_FAILED;
    if (ftruncate(fd, off_t(bytes)) == 0) {
        rw = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        rx = mmap(nullptr, bytes, PROT_READ | PROT_EXEC, MAP_SHARED, fd, 0);
    }
    close(fd);
    if (rw == MAP_FAILED || rx == MAP_FAILED) {
        if (rw != MAP_FAILED) munmap(rw, bytes);
        if (rx != MAP_FAILED) munmap(rx, bytes);
        return false;
    }
    c.rw = static_cast<std::uint8_t*>(rw);
    c.rx = static_cast<std::uint8_t*>(rx);
    c.bytes = bytes;
    c.free = c.start = c.rw;
    return true;
}

void code_cache_release(CodeCache& c) {
    if (c.rw) munmap(c.rw, c.bytes);
    if (c.rx) munmap(c.rx, c.bytes);
    c = CodeCache{};
}

}  // namespace virari::jit

#endif
