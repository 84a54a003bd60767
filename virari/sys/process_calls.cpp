// SYS_SBRK, SYS_SPAWN, SYS_WAIT, SYS_TIME, SYS_SLEEP, SYS_LISTDIR, SYS_SYSINFO.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "virari/core/limits.h"
#include "virari/core/settings.h"
#include "virari/host/clock.h"
#include "virari/host/dir.h"
#include "virari/host/wait_break.h"
#include "virari/loader/run_file.h"
#include "virari/sys/calls.h"
#include "virari/sys/children.h"
#include "virari/sys/guest_mem.h"
#include "virari/sys/syscall.h"

namespace virari {

std::int32_t nchild;
std::int32_t child_codes[CHILD_SLOTS];
int spawn_depth;

std::int32_t sys_sbrk(Machine& m, const SysArgs& a, int&) {
    // Signed and without wrapping: the break may move anywhere in 4096..heap_limit.
    const std::int64_t next = std::int64_t{m.brk} + std::int32_t(a.a1);
    if (next < GUEST_BASE || next > std::int64_t{m.heap_limit}) return GUEST_ENOMEM;
    const std::uint32_t previous = m.brk;
    m.brk = std::uint32_t(next);  // the engines' stack limit follows it
    return std::int32_t(previous);
}

// Copies the spawn argument string: from a onward, stopping at a zero byte, at the end of guest
// memory or after SPAWN_STRING_SIZE - 1 bytes, none of them an error.  `out` is all zero before.
static void copy_spawn_args(const Machine& m, std::uint32_t a, char* out) {
    if (a < GUEST_BASE) return;  // 0 and every low address mean no argument string
    for (std::uint32_t i = 0; i < SPAWN_STRING_SIZE - 1; ++i) {
        const std::uint64_t at = std::uint64_t{a} + i;
        if (at >= m.mem_size) return;
        out[i] = char(m.mem[at]);
        if (out[i] == '\0') return;
    }
}

// Splits `text` in place at spaces (byte 32 only; runs of them are one separator) and appends
// at most `room` words to argv.  Returns the number of words taken.
static int split_words(char* text, char** argv, int room) {
    int count = 0;
    char* p = text;
    while (count < room) {
        while (*p == ' ') ++p;
        if (*p == '\0') break;
        argv[count++] = p;
        while (*p != ' ' && *p != '\0') ++p;
        if (*p == '\0') break;
        *p++ = '\0';
    }
    return count;
}

std::int32_t sys_spawn(Machine& m, const SysArgs& a, int&) {
    // Whatever the arguments: as if the host could not start the child, which guests handle.
    if (no_spawn) return GUEST_ENOENT;
    char path[GUEST_PATH_MAX];
    if (copy_guest_path(m, a.a1, path) != 0) return GUEST_EINVAL;
    char words[SPAWN_STRING_SIZE] = {};
    copy_spawn_args(m, a.a2, words);
    char* argv[MAX_SPAWN_ARGS + 1] = {};
    argv[0] = path;
    const int argc = 1 + split_words(words, argv + 1, MAX_SPAWN_ARGS - 1);

    if (spawn_depth >= MAX_SPAWN_DEPTH) return GUEST_EAGAIN;
    ++spawn_depth;
    // The whole child run, on this thread; its program is a path the guest named.
    const host::Confinement paths = guest_confinement();
    limits_child_starts(m);
    const int status = run_file(path, argc, argv, &paths);
    limits_child_ended(m);
    --spawn_depth;
    if (status < 0) return GUEST_ENOENT;  // failed to load, or a negative exit status

    const std::int32_t slot = nchild == CHILD_SLOTS ? 0 : nchild;  // a new pass after slot 63
    nchild = slot + 1;
    child_codes[slot] = status;
    return FIRST_CHILD_ID + slot;
}

std::int32_t sys_wait(Machine&, const SysArgs& a, int&) {
    const std::int32_t id = std::int32_t(a.a1);
    // Only the ids written in the current pass exist; their children have already ended.
    if (id < FIRST_CHILD_ID || id > FIRST_CHILD_ID - 1 + nchild) return GUEST_ENOENT;
    return child_codes[id - FIRST_CHILD_ID];
}

std::int32_t sys_time(Machine&, const SysArgs&, int&) {
    // Milliseconds since the top-level program started, wrapping after 2^32.
    return std::int32_t(std::uint32_t(host::tick_ms() - start_ms));
}

std::int32_t sys_sleep(Machine&, const SysArgs& a, int& end_run) {
    std::fflush(stdout);
    std::int64_t ms = std::int32_t(a.a1);
    // Under --timeout the sleep ends at the deadline, where the run ends too.  A debugger's
    // pause ends it early, and the sleep is made again, whole, when the guest goes on.
    const std::int64_t left = deadline_left_ms();
    if (left >= 0 && ms > left) ms = left;
    if (ms > 0 && host::sleep_or_break(std::uint32_t(ms)) == host::WaitEnd::BROKEN)
        end_run = END_RUN_UNMADE;
    return 0;
}

std::int32_t sys_listdir(Machine& m, const SysArgs& a, int&) {
    char name[host::DIR_NAME_MAX + 1];
    if (!host::nth_plain_entry(guest_confinement(), std::int32_t(a.a1), name)) return -1;
    const std::int32_t size = std::int32_t(a.a3);
    if (size <= 0) return std::int32_t(std::strlen(name));  // the buffer is not looked at
    if (!guest_ok(m, a.a2, std::uint32_t(size))) return GUEST_EINVAL;
    return put_guest_string(m, name, a.a2, std::uint32_t(size));
}

std::int32_t sys_sysinfo(Machine& m, const SysArgs& a, int&) {
    const char* text =
        m.target == TARGET_ZR32 ? "TUQ-OS tuqrun 1.1 host zr32" : "TUQ-OS tuqrun 1.1 host vm";
    const std::int32_t size = std::int32_t(a.a2);
    // No usable buffer is no error: the caller learns the length.
    if (size <= 0 || !guest_ok(m, a.a1, std::uint32_t(size)))
        return std::int32_t(std::strlen(text));
    return put_guest_string(m, text, a.a1, std::uint32_t(size));
}

}  // namespace virari
