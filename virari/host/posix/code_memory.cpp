#include "virari/host/code_memory.h"

#include <sys/mman.h>
#include <unistd.h>

namespace virari::host {

#ifdef __linux__

namespace {

bool for_perf = false;

// Shared anonymous memory (which the memory map shows as /dev/zero, and perf takes for code
// made at run time) and its second view, made by mremap from the first, then made read+execute.
bool map_anonymous_views(void*& writable, void*& executable, std::size_t bytes) {
    writable = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (writable == MAP_FAILED) return false;
    executable = mremap(writable, 0, bytes, MREMAP_MAYMOVE);
    if (executable != MAP_FAILED && mprotect(executable, bytes, PROT_READ | PROT_EXEC) == 0)
        return true;
    if (executable != MAP_FAILED) munmap(executable, bytes);
    munmap(writable, bytes);
    return false;
}

}  // namespace

void map_code_memory_for_perf() {
    for_perf = true;
}

// Two shared mappings of one anonymous file, one writable and one executable.  The file is
// closed at once: the mappings keep it, and it goes with them.
bool map_code_memory(CodeMemory& memory, std::size_t bytes) {
    memory = CodeMemory{};
    if (for_perf) {
        void *writable = nullptr, *executable = nullptr;
        if (!map_anonymous_views(writable, executable, bytes)) return false;
        memory.writable = static_cast<std::uint8_t*>(writable);
        memory.executable = static_cast<std::uint8_t*>(executable);
        memory.bytes = bytes;
        return true;
    }
    const int fd = memfd_create("virari-code", MFD_CLOEXEC);
    if (fd < 0) return false;
    void* writable = MAP_FAILED;
    void* executable = MAP_FAILED;
    if (ftruncate(fd, off_t(bytes)) == 0) {
        writable = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        executable = mmap(nullptr, bytes, PROT_READ | PROT_EXEC, MAP_SHARED, fd, 0);
    }
    close(fd);
    if (writable == MAP_FAILED || executable == MAP_FAILED) {
        if (writable != MAP_FAILED) munmap(writable, bytes);
        if (executable != MAP_FAILED) munmap(executable, bytes);
        return false;
    }
    memory.writable = static_cast<std::uint8_t*>(writable);
    memory.executable = static_cast<std::uint8_t*>(executable);
    memory.bytes = bytes;
    return true;
}

#else

void map_code_memory_for_perf() {}

// Without memfd_create there is no anonymous file to map twice: no code memory, and the
// interpreter runs every guest.
bool map_code_memory(CodeMemory& memory, std::size_t) {
    memory = CodeMemory{};
    return false;
}

#endif

void release_code_memory(CodeMemory& memory) {
    if (memory.writable) munmap(memory.writable, memory.bytes);
    if (memory.executable) munmap(memory.executable, memory.bytes);
    memory = CodeMemory{};
}

#if defined(__x86_64__) || defined(__i386__)

// x86 keeps instruction fetch coherent with stores, through any mapping of the page.
void code_written(const CodeMemory&, const void*, std::size_t) {}

#else

// The data cache is cleaned by the addresses the code was written through (a cache that holds
// lines by virtual address holds the stores under those alone), then the instruction cache
// invalidated by the addresses the code runs from: on ARM (DC CVAU, IC IVAU) without a system
// call.  Then the executable pages' protection is taken away and given back: that changes nothing
// on hardware, but an emulator that runs the code by translating it (qemu-user, under which the
// aarch64 build is tested) keeps its translations of the executable view through stores to the
// writable one and ignores the cache instructions; it drops them only when the pages' protection
// changes.  Without this it would run code the translator has since patched or rewritten.
void code_written(const CodeMemory& memory, const void* executable_start, std::size_t bytes) {
    char* run = static_cast<char*>(const_cast<void*>(executable_start));
    char* written = reinterpret_cast<char*>(memory.writable) +
                    (run - reinterpret_cast<char*>(memory.executable));
    __builtin___clear_cache(written, written + bytes);
    __builtin___clear_cache(run, run + bytes);
    const std::uintptr_t page = std::uintptr_t(sysconf(_SC_PAGESIZE));
    const std::uintptr_t from = reinterpret_cast<std::uintptr_t>(run) & ~(page - 1);
    const std::uintptr_t to =
        (reinterpret_cast<std::uintptr_t>(run) + bytes + page - 1) & ~(page - 1);
    void* pages = reinterpret_cast<void*>(from);
    if (mprotect(pages, to - from, PROT_READ) == 0)
        mprotect(pages, to - from, PROT_READ | PROT_EXEC);
}

#endif

}  // namespace virari::host
