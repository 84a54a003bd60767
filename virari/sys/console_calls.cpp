// SYS_EXIT, and SYS_WRITE / SYS_READ on the console and on files.
#include <cstdio>

#include "virari/sys/calls.h"
#include "virari/sys/fd_table.h"
#include "virari/sys/guest_mem.h"
#include "virari/sys/syscall.h"

namespace virari {

std::int32_t sys_exit(Machine&, const SysArgs& a, int& end_run) {
    end_run = 1;
    return std::int32_t(a.a1);
}

std::int32_t sys_write(Machine& m, const SysArgs& a, int&) {
    if (!guest_range_ok(m, a.a2, a.a3)) return GUEST_EINVAL;
    if (a.a1 == 1 || a.a1 == 2) {
        std::FILE* out = a.a1 == 1 ? stdout : stderr;
        std::fwrite(m.mem + a.a2, 1, a.a3, out);
        std::fflush(out);
        return std::int32_t(a.a3);  // the length asked for, whatever the host wrote
    }
    if (!is_file_fd(a.a1)) return GUEST_EBADF;
    return std::int32_t(std::fwrite(m.mem + a.a2, 1, a.a3, files[a.a1]));
}

std::int32_t sys_read(Machine&, const SysArgs&, int&) {
    return GUEST_ENOSYS;
}

}  // namespace virari
