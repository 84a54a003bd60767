// The system-call gate shared by both engines: call numbers, error numbers and the dispatcher.
#pragma once

#include <cstdint>

#include "virari/core/machine.h"

namespace virari {

// Call numbers.  The name list below is the one place that numbers and names meet.
#define VIRARI_SYSCALLS(X) \
    X(0, SYS_EXIT)         \
    X(1, SYS_WRITE)        \
    X(2, SYS_READ)         \
    X(3, SYS_OPEN)         \
    X(4, SYS_CLOSE)        \
    X(5, SYS_STUB5)        \
    X(6, SYS_SBRK)         \
    X(7, SYS_SPAWN)        \
    X(8, SYS_WAIT)         \
    X(9, SYS_STUB9)        \
    X(10, SYS_TIME)        \
    X(11, SYS_SLEEP)       \
    X(12, SYS_REMOVE)      \
    X(13, SYS_LISTDIR)     \
    X(14, SYS_STUB14)      \
    X(15, SYS_SYSINFO)     \
    X(16, SYS_RENAME)      \
    X(17, SYS_SOCKET)      \
    X(18, SYS_CONNECT)     \
    X(19, SYS_BIND)        \
    X(20, SYS_LISTEN)      \
    X(21, SYS_ACCEPT)      \
    X(22, SYS_SEND)        \
    X(23, SYS_RECV)        \
    X(24, SYS_RESOLVE)     \
    X(25, SYS_SENDTO)      \
    X(26, SYS_RECVFROM)    \
    X(27, SYS_HOSTINFO)

enum SysCall : std::uint32_t {
#define VIRARI_SYSCALL_ENUM(num, name) name = num,
    VIRARI_SYSCALLS(VIRARI_SYSCALL_ENUM)
#undef VIRARI_SYSCALL_ENUM
};
constexpr std::uint32_t SYSCALL_COUNT = 28;

// The name of call `num` ("SYS_WRITE"), or nullptr above 27.
const char* syscall_name(std::uint32_t num);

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

// Serves one system call.  args[0] is the call number, args[1..4] the arguments a1..a4; only
// the first `nargs` (1 to 5) elements are read, the rest count as 0.  `end_run` is cleared by
// the engine before the call and set only by SYS_EXIT; then the result is the run's status,
// otherwise the engine hands the result to the guest.
std::int32_t syscall_(Machine* m, const std::uint32_t* args, int nargs, int* end_run);

}  // namespace virari
