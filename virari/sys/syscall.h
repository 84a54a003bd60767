// The system-call gate shared by both engines: call numbers, error numbers and the dispatcher.
#pragma once

#include <cstdint>
#include <cstdio>

#include "virari/core/machine.h"

// One C library (mingw-w64's) defines SYS_OPEN in <cstdio>, an old name of its own; the call
// names below are ours.  Included above, so it cannot come back after this.
#undef SYS_OPEN

namespace virari {

// The system calls, one row each: number, name, handler (calls.h) and how many of the arguments
// a1..a4 the call reads.  The numbers, the dispatcher's table, the handlers' declarations and
// the engine fuzz targets' gate are all made from these rows.
#define VIRARI_SYSCALLS(X)               \
    X(0, SYS_EXIT, sys_exit, 1)          \
    X(1, SYS_WRITE, sys_write, 3)        \
    X(2, SYS_READ, sys_read, 3)          \
    X(3, SYS_OPEN, sys_open, 2)          \
    X(4, SYS_CLOSE, sys_close, 1)        \
    X(5, SYS_STUB5, sys_stub5, 0)        \
    X(6, SYS_SBRK, sys_sbrk, 1)          \
    X(7, SYS_SPAWN, sys_spawn, 2)        \
    X(8, SYS_WAIT, sys_wait, 1)          \
    X(9, SYS_STUB9, sys_stub9, 0)        \
    X(10, SYS_TIME, sys_time, 0)         \
    X(11, SYS_SLEEP, sys_sleep, 1)       \
    X(12, SYS_REMOVE, sys_remove, 1)     \
    X(13, SYS_LISTDIR, sys_listdir, 3)   \
    X(14, SYS_STUB14, sys_stub14, 0)     \
    X(15, SYS_SYSINFO, sys_sysinfo, 2)   \
    X(16, SYS_RENAME, sys_rename, 2)     \
    X(17, SYS_SOCKET, sys_socket, 1)     \
    X(18, SYS_CONNECT, sys_connect, 3)   \
    X(19, SYS_BIND, sys_bind, 2)         \
    X(20, SYS_LISTEN, sys_listen, 2)     \
    X(21, SYS_ACCEPT, sys_accept, 1)     \
    X(22, SYS_SEND, sys_send, 3)         \
    X(23, SYS_RECV, sys_recv, 3)         \
    X(24, SYS_RESOLVE, sys_resolve, 1)   \
    X(25, SYS_SENDTO, sys_sendto, 4)     \
    X(26, SYS_RECVFROM, sys_recvfrom, 4) \
    X(27, SYS_HOSTINFO, sys_hostinfo, 2)

enum SysCall : std::uint32_t {
#define VIRARI_SYSCALL_ENUM(num, name, handler, nargs) name = num,
    VIRARI_SYSCALLS(VIRARI_SYSCALL_ENUM)
#undef VIRARI_SYSCALL_ENUM
};

#define VIRARI_SYSCALL_ONE(num, name, handler, nargs) +1
constexpr std::uint32_t SYSCALL_COUNT = 0 VIRARI_SYSCALLS(VIRARI_SYSCALL_ONE);
#undef VIRARI_SYSCALL_ONE

// The rows must run 0, 1, 2, ... without a gap: the number indexes the dispatcher's table.
constexpr bool syscall_rows_in_order() {
    std::uint32_t next = 0;
    bool in_order = true;
#define VIRARI_SYSCALL_CHECK(num, name, handler, nargs) in_order = in_order && num == next++;
    VIRARI_SYSCALLS(VIRARI_SYSCALL_CHECK)
#undef VIRARI_SYSCALL_CHECK
    return in_order;
}
static_assert(syscall_rows_in_order(), "system call rows out of order");

// The name of call `num` ("SYS_WRITE"), or nullptr when there is no such call.
const char* syscall_name(std::uint32_t num);

// How many arguments (a1..a4) call `num` reads, or -1 when there is no such call.
int syscall_arg_count(std::uint32_t num);

// Negative Linux errno values returned to guests.  (Prefixed so they never meet <cerrno>'s macros.)
constexpr std::int32_t GUEST_ENOENT = -2;
constexpr std::int32_t GUEST_EBADF = -9;
// Spawn only: the caller is already MAX_SPAWN_DEPTH runs deep (children.h), nothing started.
constexpr std::int32_t GUEST_EAGAIN = -11;
constexpr std::int32_t GUEST_ENOMEM = -12;
constexpr std::int32_t GUEST_EINVAL = -22;
constexpr std::int32_t GUEST_EMFILE = -24;
constexpr std::int32_t GUEST_ENOSYS = -38;
constexpr std::int32_t GUEST_ENOTSOCK = -88;
constexpr std::int32_t GUEST_EADDRINUSE = -98;
constexpr std::int32_t GUEST_ENETDOWN = -100;
constexpr std::int32_t GUEST_ECONNRESET = -104;
constexpr std::int32_t GUEST_ETIMEDOUT = -110;
constexpr std::int32_t GUEST_ECONNREFUSED = -111;
constexpr std::int32_t GUEST_EHOSTUNREACH = -113;

// The `end_run` of a call that was not made: a debugger's pause broke its wait (host/
// wait_break.h) before it took anything.  The engine ends the run as at any end; the debugger
// puts the guest back before the SYS and makes the call again when the guest goes on.  Never
// seen in a run without a debugger, which allows no break.
constexpr int END_RUN_UNMADE = 2;

// Serves one system call.  args[0] is the call number, args[1..4] the arguments a1..a4; only
// the first `nargs` (1 to 5) elements are read, the rest count as 0.  `end_run` is cleared by
// the engine before the call and set only by SYS_EXIT; then the result is the run's status,
// otherwise the engine hands the result to the guest.  On return m->call_writes holds the guest
// bytes the call may have changed (guest_mem.h), and no others can have changed.
std::int32_t syscall_(Machine* m, const std::uint32_t* args, int nargs, int* end_run);

// The gate's one watcher: when set, syscall_ hands every call, the children's included, to it
// instead, and it serves the call through serve_syscall (or, replaying a recorded run, in its
// place).  Only the debugger sets one; the engines never look at it.
using SyscallGate = std::int32_t (*)(Machine* m, const std::uint32_t* args, int nargs,
                                     int* end_run);
extern SyscallGate syscall_gate;

// The dispatcher itself, as syscall_ runs it when no watcher is set.
std::int32_t serve_syscall(Machine* m, const std::uint32_t* args, int nargs, int* end_run);

}  // namespace virari
