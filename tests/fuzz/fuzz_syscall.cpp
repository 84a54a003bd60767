// Random call vectors through syscall_ for the calls without host effects: the buffer rule,
// strings in and out, descriptor checks, the program break.  Removing, renaming, sleeping,
// sockets, name lookups and console reads are left out.  Open (for reading only) and spawn are
// in: the names a guest can form here, letters of the memory pattern, name no file, so both go
// through their string and argument handling and end at the host's refusal.  Besides the
// sanitizers, every call is held to what it may change: guest bytes only inside the buffer it
// was given, the break only by SYS_SBRK and only within 4096..heap_limit.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "tests/fuzz/fuzz_support.h"
#include "virari/sys/calls.h"
#include "virari/sys/fd_table.h"
#include "virari/sys/guest_mem.h"
#include "virari/sys/syscall.h"

namespace {

using namespace virari;

// The calls this target may make; anything else the input asks for becomes one of these.
constexpr std::uint32_t allowed_calls[] = {
    SYS_EXIT,    SYS_WRITE,    SYS_READ,   SYS_CLOSE,   SYS_STUB5,  SYS_SBRK,
    SYS_WAIT,    SYS_STUB9,    SYS_TIME,   SYS_LISTDIR, SYS_STUB14, SYS_SYSINFO,
    SYS_CONNECT, SYS_BIND,     SYS_LISTEN, SYS_ACCEPT,  SYS_SEND,   SYS_RECV,
    SYS_SENDTO,  SYS_RECVFROM, 28,         0xFFFFFFFF,  SYS_OPEN,   SYS_SPAWN,
};
constexpr std::size_t ALLOWED_COUNT = sizeof allowed_calls / sizeof allowed_calls[0];

// Host files for a few descriptors: files in memory (memfd), so reads and writes touch no disk.
// Even ones are opened for reading and hold letters, odd ones for writing.
constexpr int file_fds[] = {3, 4, 17, 31};

void open_memory_files() {
    for (int i = 0; i < 4; ++i) {
        const int fd = file_fds[i];
        if (fd_table[fd].kind == FdKind::File) close_guest_file(fd);
        const int host_fd = memfd_create("fuzz-file", 0);
        if (host_fd < 0) continue;
        const bool writes = i % 2 != 0;
        if (!writes) {
            char letters[512];
            std::memset(letters, 'a' + i, sizeof letters);
            (void)!write(host_fd, letters, sizeof letters);
            (void)lseek(host_fd, 0, SEEK_SET);
        }
        enter_file(fd, host::OpenedFile{host_fd, true}, writes);
    }
}
void close_all_files() {
    for (int fd = FIRST_FREE_FD; fd < MAX_FDS; ++fd)
        if (fd_table[fd].kind == FdKind::File) close_guest_file(fd);
}

// A value for one argument: mostly near a boundary that the rules care about, sometimes raw.
std::uint32_t argument(fuzz::Reader& in, const Machine& m) {
    const std::uint8_t tag = in.byte();
    if (tag >= 0xF0) return in.u32();
    const std::uint32_t bases[] = {
        0, GUEST_BASE, m.mem_size, m.brk,      m.heap_limit, 0x80000000,
        0, 100,        32,         0x7FFFFFFF, 0x10000,      m.mem_size / 2};
    const std::int32_t delta = std::int32_t(tag / 12) - 10;  // -10..9
    return bases[tag % 12] + std::uint32_t(delta);
}

// The guest bytes a call is allowed to change: [start, end).
struct Span {
    std::uint64_t start = 0, end = 0;
};
Span writable_span(const SysArgs& a) {
    switch (a.num) {
        case SYS_READ:
        case SYS_LISTDIR: return {a.a2, std::uint64_t{a.a2} + a.a3};
        case SYS_SYSINFO: return {a.a1, std::uint64_t{a.a1} + a.a2};
        default: return {};
    }
}

void check_call(const Machine& before, const std::vector<std::uint8_t>& old_bytes, const Machine& m,
                const SysArgs& a, std::int32_t result, int end_run) {
    if (m.mem != before.mem || m.mem_size != before.mem_size || m.heap_limit != before.heap_limit)
        fuzz::property_failed("a call changed the memory's shape");
    if (m.brk != before.brk && a.num != SYS_SBRK) fuzz::property_failed("break moved");
    if (m.brk < GUEST_BASE || m.brk > m.heap_limit) fuzz::property_failed("break out of range");
    if (end_run != (a.num == SYS_EXIT ? 1 : 0)) fuzz::property_failed("end_run");
    if (a.num >= SYSCALL_COUNT && result != GUEST_ENOSYS) fuzz::property_failed("unknown call");
    const Span span = writable_span(a);
    // Below and above the span (the first page is poisoned: the sanitizer guards it).
    const std::uint64_t low_end = std::clamp<std::uint64_t>(span.start, GUEST_BASE, m.mem_size);
    const std::uint64_t high_start = std::clamp<std::uint64_t>(span.end, low_end, m.mem_size);
    if (std::memcmp(m.mem + GUEST_BASE, old_bytes.data() + GUEST_BASE, low_end - GUEST_BASE) != 0 ||
        std::memcmp(m.mem + high_start, old_bytes.data() + high_start, m.mem_size - high_start) !=
            0)
        fuzz::property_failed("a call wrote outside its buffer");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::silence_standard_output();
    fuzz::Reader in{data, size};
    const std::uint32_t mem_size = GUEST_BASE * (2 + in.byte() % 4);
    fuzz::GuestMemory memory(mem_size);
    Machine m;
    std::memset(&m, 0, sizeof m);
    m.mem = memory.bytes;
    m.mem_size = mem_size;
    m.heap_limit = mem_size - 1024;
    m.brk = GUEST_BASE + 16 * (in.byte() % 64);
    m.target = in.byte() % 2 ? TARGET_ZR32 : TARGET_VM32;
    m.name = "fuzz.zre";
    // Guest bytes to write from and strings to copy: letters with a zero every `fill` bytes, or
    // none at all (fill 0), so that some strings run past 259 bytes or off the end of memory.
    const std::uint8_t fill = in.byte();
    std::uint8_t pattern[256];
    for (std::uint32_t i = 0; i < sizeof pattern; ++i)
        pattern[i] = fill != 0 && i % fill == 0 ? 0 : std::uint8_t('A' + i % 23);
    for (std::uint32_t at = GUEST_BASE; at < mem_size; at += sizeof pattern)
        std::memcpy(m.mem + at, pattern, sizeof pattern);  // mem_size is a multiple of 256
    open_memory_files();

    std::vector<std::uint8_t> old_bytes(mem_size);
    for (int calls = 0; calls < 64 && !in.done(); ++calls) {
        const std::uint8_t choice = in.byte();
        std::uint32_t args[5] = {allowed_calls[choice % ALLOWED_COUNT]};
        const int nargs = 1 + in.byte() % 5;
        for (int i = 1; i < 5; ++i) args[i] = argument(in, m);
        if (args[0] == SYS_WRITE && args[1] == 2) args[1] = 1;  // no guest bytes on stderr
        if (args[0] == SYS_READ && args[1] == 0) args[1] = 3;   // no console read
        if (args[0] == SYS_OPEN) args[2] = 0;                   // read only

        if (choice >= 0xF8) {  // now and then a string in, as open, remove and spawn take it
            char path[GUEST_PATH_MAX];
            const std::int32_t r = copy_guest_path(m, args[1], path);
            if (r != 0 && r != GUEST_EINVAL) fuzz::property_failed("copy_guest_path result");
            continue;
        }
        // The guest's view of the arguments: only the first nargs are supplied.
        SysArgs seen{args[0], nargs > 1 ? args[1] : 0, nargs > 2 ? args[2] : 0,
                     nargs > 3 ? args[3] : 0, nargs > 4 ? args[4] : 0};
        const Machine before = m;
        std::memcpy(old_bytes.data() + GUEST_BASE, m.mem + GUEST_BASE, mem_size - GUEST_BASE);
        int end_run = 0;
        const std::int32_t result = syscall_(&m, args, nargs, &end_run);
        check_call(before, old_bytes, m, seen, result, end_run);
    }
    close_all_files();
    return 0;
}
