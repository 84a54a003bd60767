// The dispatcher: the table of calls made from their rows, and the socket shortcut of write
// and read.
#include <cstdint>

#include "virari/core/limits.h"
#include "virari/sys/calls.h"
#include "virari/sys/fd_table.h"
#include "virari/sys/syscall.h"

namespace virari {

// One record per call, made from the rows of VIRARI_SYSCALLS and indexed by the call number.
struct SysCallEntry {
    SysHandler handler;
    const char* name;
    int nargs;
};

static const SysCallEntry syscall_table[SYSCALL_COUNT] = {
#define VIRARI_SYSCALL_ENTRY(num, name, handler, nargs) {handler, #name, nargs},
    VIRARI_SYSCALLS(VIRARI_SYSCALL_ENTRY)
#undef VIRARI_SYSCALL_ENTRY
};

const char* syscall_name(std::uint32_t num) {
    return num < SYSCALL_COUNT ? syscall_table[num].name : nullptr;
}

int syscall_arg_count(std::uint32_t num) {
    return num < SYSCALL_COUNT ? syscall_table[num].nargs : -1;
}

SyscallGate syscall_gate = nullptr;

std::int32_t syscall_(Machine* m, const std::uint32_t* args, int nargs, int* end_run) {
    m->call_writes.count = 0;  // a watcher's writes are noted too (a replayed call's bytes)
    std::int32_t result = syscall_gate ? syscall_gate(m, args, nargs, end_run)
                                       : serve_syscall(m, args, nargs, end_run);
    if (limits_active() && !*end_run) limits_after_call(*m, end_run, result);
    return result;
}

std::int32_t serve_syscall(Machine* m, const std::uint32_t* args, int nargs, int* end_run) {
    SysArgs a{};
    std::uint32_t* slots[5] = {&a.num, &a.a1, &a.a2, &a.a3, &a.a4};
    for (int i = 0; i < nargs && i < 5; ++i) *slots[i] = args[i];

    // Write and read on a socket descriptor are send and receive, before any other test.
    if ((a.num == SYS_WRITE || a.num == SYS_READ) && is_socket_fd(a.a1))
        return a.num == SYS_WRITE ? sys_send(*m, a, *end_run) : sys_recv(*m, a, *end_run);
    if (a.num >= SYSCALL_COUNT) return GUEST_ENOSYS;  // also every negative number
    return syscall_table[a.num].handler(*m, a, *end_run);
}

}  // namespace virari
