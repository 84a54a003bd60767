#include "virari/host/code_memory.h"

#include <windows.h>

namespace virari::host {

// A section backed by the paging file, mapped twice: once to write (read+write pages), once to
// run (read+execute pages).  The section's handle is closed at once: the views keep the
// section, and it goes with them.
bool map_code_memory(CodeMemory& memory, std::size_t bytes) {
    memory = CodeMemory{};
    const std::uint64_t size = bytes;
    HANDLE section = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_EXECUTE_READWRITE,
                                        DWORD(size >> 32), DWORD(size & 0xFFFFFFFFu), nullptr);
    if (!section) return false;
    void* writable = MapViewOfFile(section, FILE_MAP_WRITE, 0, 0, bytes);
    void* executable = MapViewOfFile(section, FILE_MAP_READ | FILE_MAP_EXECUTE, 0, 0, bytes);
    CloseHandle(section);
    if (!writable || !executable) {
        if (writable) UnmapViewOfFile(writable);
        if (executable) UnmapViewOfFile(executable);
        return false;
    }
    memory.writable = static_cast<std::uint8_t*>(writable);
    memory.executable = static_cast<std::uint8_t*>(executable);
    memory.bytes = bytes;
    return true;
}

void map_code_memory_for_perf() {}  // no perf here

void release_code_memory(CodeMemory& memory) {
    if (memory.writable) UnmapViewOfFile(memory.writable);
    if (memory.executable) UnmapViewOfFile(memory.executable);
    memory = CodeMemory{};
}

// Windows asks for this after code is written, whatever the CPU.
void code_written(const CodeMemory&, const void* executable_start, std::size_t bytes) {
    FlushInstructionCache(GetCurrentProcess(), executable_start, bytes);
}

}  // namespace virari::host
