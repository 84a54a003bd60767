// The dispatcher: one table of 28 calls, the socket shortcut of write and read, and the
// constant calls.
#include <cstdint>

#include "virari/sys/calls.h"
#include "virari/sys/fd_table.h"
#include "virari/sys/syscall.h"

namespace virari {

static std::int32_t sys_stub5(Machine&, const SysArgs&, int&) {
    return 1;
}
static std::int32_t sys_stub9(Machine&, const SysArgs&, int&) {
    return 0;
}
static std::int32_t sys_stub14(Machine&, const SysArgs&, int&) {
    return -1;
}

static const SysHandler handlers[SYSCALL_COUNT] = {
    sys_exit,   sys_write,   sys_read,   sys_open,    sys_close,   sys_stub5,    sys_sbrk,
    sys_spawn,  sys_wait,    sys_stub9,  sys_time,    sys_sleep,   sys_remove,   sys_listdir,
    sys_stub14, sys_sysinfo, sys_rename, sys_socket,  sys_connect, sys_bind,     sys_listen,
    sys_accept, sys_send,    sys_recv,   sys_resolve, sys_sendto,  sys_recvfrom, sys_hostinfo,
};

static const char* const names[SYSCALL_COUNT] = {
#define VIRARI_SYSCALL_NAME(num, name) #name,
    VIRARI_SYSCALLS(VIRARI_SYSCALL_NAME)
#undef VIRARI_SYSCALL_NAME
};

const char* syscall_name(std::uint32_t num) {
    return num < SYSCALL_COUNT ? names[num] : nullptr;
}

std::int32_t syscall_(Machine* m, const std::uint32_t* args, int nargs, int* end_run) {
    SysArgs a{};
    std::uint32_t* slots[5] = {&a.num, &a.a1, &a.a2, &a.a3, &a.a4};
    for (int i = 0; i < nargs && i < 5; ++i) *slots[i] = args[i];

    // Write and read on a socket descriptor are send and receive, before any other test.
    if ((a.num == SYS_WRITE || a.num == SYS_READ) && is_socket_fd(a.a1))
        return a.num == SYS_WRITE ? sys_send(*m, a, *end_run) : sys_recv(*m, a, *end_run);
    if (a.num >= SYSCALL_COUNT) return GUEST_ENOSYS;  // also every negative number
    return handlers[a.num](*m, a, *end_run);
}

}  // namespace virari
