// SYS_OPEN, SYS_CLOSE, SYS_REMOVE, SYS_RENAME.

#include "virari/host/confined.h"
#include "virari/host/file.h"
#include "virari/host/socket.h"
#include "virari/sys/calls.h"
#include "virari/sys/fd_table.h"
#include "virari/sys/guest_mem.h"
#include "virari/sys/syscall.h"

namespace virari {

// Guest open modes: 0 reads an existing file, 2 appends (making the file when missing), every
// other value makes or empties the file for writing.  All of them byte-exact.
static host::OpenMode host_open_mode(std::uint32_t mode) {
    if (mode == 0) return host::OpenMode::Read;
    if (mode == 2) return host::OpenMode::Append;
    return host::OpenMode::Write;
}

std::int32_t sys_open(Machine& m, const SysArgs& a, int&) {
    char path[GUEST_PATH_MAX];
    if (copy_guest_path(m, a.a1, path) != 0) return GUEST_EINVAL;
    const std::int32_t fd = alloc_fd();
    if (fd < 0) return fd;
    const host::OpenMode mode = host_open_mode(a.a2);
    host::OpenedFile opened{};
    // Whatever the host's reason (a directory among them); the descriptor stays free.
    if (!host::open_guest_file(guest_confinement(), path, mode, opened)) return GUEST_ENOENT;
    enter_file(fd, opened, mode != host::OpenMode::Read);
    return fd;
}

std::int32_t sys_close(Machine&, const SysArgs& a, int&) {
    const std::int32_t fd = std::int32_t(a.a1);
    if (fd < FIRST_FREE_FD) return 0;  // the console streams are never closed
    if (fd >= MAX_FDS) return GUEST_EBADF;
    if (fd_table[fd].kind == FdKind::Socket) {
        // The host's answer does not matter: the descriptor is free now.
        host::close_socket(fd_table[fd].sock.handle);
        fd_table[fd].kind = FdKind::Free;
        return 0;
    }
    // What the buffer held reaches the host now; a failure it deferred is the guest's to know.
    if (fd_table[fd].kind == FdKind::File) return close_guest_file(fd);
    return GUEST_EBADF;
}

std::int32_t sys_remove(Machine& m, const SysArgs& a, int&) {
    char path[GUEST_PATH_MAX];
    if (copy_guest_path(m, a.a1, path) != 0) return GUEST_EINVAL;
    return host::remove_guest_file(guest_confinement(), path) ? 0 : GUEST_ENOENT;
}

std::int32_t sys_rename(Machine& m, const SysArgs& a, int&) {
    char from[GUEST_PATH_MAX];
    char to[GUEST_PATH_MAX];
    if (copy_guest_path(m, a.a1, from) != 0) return GUEST_EINVAL;
    if (copy_guest_path(m, a.a2, to) != 0) return GUEST_EINVAL;
    return host::rename_guest_file(guest_confinement(), from, to) ? 0 : GUEST_ENOENT;
}

}  // namespace virari
