// SYS_EXIT, and SYS_WRITE / SYS_READ on the console and on files.
#include <cstdio>
#include <cstring>

#include "virari/core/limits.h"
#include "virari/host/file.h"
#include "virari/host/process.h"
#include "virari/host/wait_break.h"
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
        // Straight to the host, nothing kept back: the console shows it at once.
        const host::IoResult r =
            host::write_all(host::standard_stream(int(a.a1)), m.mem + a.a2, a.a3);
        // Nobody reads any more: the guest's files are written out and the runner ends as a
        // native program would.  Any other failure is the console's business, not the guest's.
        if (r.error == host::ERRNO_BROKEN_PIPE) host::end_by_broken_pipe();
        return std::int32_t(a.a3);  // the length asked for, whatever the host wrote
    }
    if (!is_file_fd(a.a1)) return GUEST_EBADF;
    return write_guest_file(std::int32_t(a.a1), m.mem + a.a2, a.a3);
}

// One line of standard input, the way fgets takes it: at most n - 1 bytes, up to and including
// the first newline, then a zero byte.  The result is the length of the text now in the buffer,
// which stops early when the line itself holds a zero byte.
static std::int32_t read_console_line(Machine& m, std::uint32_t a, std::uint32_t n, int& end_run) {
    std::fflush(stdout);  // a prompt written without a newline is seen before we wait
    if (n == 0) return 0;
    char* buf = reinterpret_cast<char*>(m.mem + a);
    // Under --timeout the wait for a line ends at the deadline (the run ends with it); a
    // debugger's pause ends it with nothing read, and the call is made again.  Once a byte has
    // come the line is read to its end: a call half made could not be made again.
    const std::int64_t left = deadline_left_ms();
    if (left >= 0 || host::wait_breaks_allowed()) {
        const host::WaitEnd waited = host::wait_console_or_break(left);
        if (waited == host::WaitEnd::BROKEN) end_run = END_RUN_UNMADE;
        if (waited != host::WaitEnd::READY) return 0;
    }
    note_guest_write(m, a, n);  // fgets tells neither how far it wrote nor whether it did
    if (!std::fgets(buf, int(n), stdin)) return 0;  // end of input or an error before any byte
    return std::int32_t(strnlen(buf, n));
}

std::int32_t sys_read(Machine& m, const SysArgs& a, int& end_run) {
    if (!guest_range_ok(m, a.a2, a.a3)) return GUEST_EINVAL;
    if (a.a1 == 0) return read_console_line(m, a.a2, a.a3, end_run);
    if (!is_file_fd(a.a1)) return GUEST_EBADF;
    note_guest_write(m, a.a2, a.a3);
    return read_guest_file(std::int32_t(a.a1), m.mem + a.a2, a.a3);
}

}  // namespace virari
