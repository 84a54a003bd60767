#include "virari/sys/fd_table.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "virari/host/process.h"
#include "virari/sys/syscall.h"

namespace virari {

// Constant-initialised, so all zero from the start: a table built at start-up would write into
// each record's pages (two megabytes of buffers), a page fault and a resident page apiece.
constinit Descriptor fd_table[MAX_FDS]{};
int net_ready;

// Whether a guest file has ever been in the table: until then the last write has nothing to look
// at, and looking would fault in a page of every record (set under the held signals, before the
// first record it could find).
static std::atomic<bool> any_file_entered{false};

std::int32_t alloc_fd() {
    for (int fd = FIRST_FREE_FD; fd < MAX_FDS; ++fd)
        if (fd_table[fd].kind == FdKind::Free) return fd;
    return GUEST_EMFILE;
}

void enter_socket(std::int32_t fd, host::SocketHandle handle, std::int32_t type, bool had_peer) {
    fd_table[fd].sock = GuestSocket{handle, type, had_peer};
    fd_table[fd].kind = FdKind::Socket;
}

void enter_file(std::int32_t fd, const host::OpenedFile& opened, bool writes) {
    GuestFile& f = fd_table[fd].file;
    const host::HoldEndSignals hold;  // the last write sees the record whole or not at all
    f.handle = opened.handle;
    f.writes = writes;
    f.write_through = !opened.regular;
    f.pending.store(0, std::memory_order_relaxed);
    f.read_pos = f.read_end = 0;
    any_file_entered.store(true, std::memory_order_release);
    fd_table[fd].kind = FdKind::File;
}

// Hands the gathered bytes to the host and empties the buffer (dropping them when the host
// refuses: they can never be written).  0, or the Linux errno of the failure.
static int write_out(GuestFile& f) {
    const std::uint32_t pending = f.pending.load(std::memory_order_relaxed);
    if (pending == 0) return 0;
    const host::HoldEndSignals hold;  // written and marked empty as one step
    const host::IoResult r = host::write_all(f.handle, f.buffer, pending);
    f.pending.store(0, std::memory_order_relaxed);
    return r.error;
}

std::int32_t write_guest_file(std::int32_t fd, const std::uint8_t* src, std::uint32_t len) {
    GuestFile& f = fd_table[fd].file;
    if (!f.writes) return 0;  // opened for reading: the host takes nothing
    const std::uint32_t pending = f.pending.load(std::memory_order_relaxed);
    if (!f.write_through && len <= FILE_BUFFER_SIZE - pending) {
        std::memcpy(f.buffer + pending, src, len);
        // Published only now: a signal before this line writes out the bytes before them.
        f.pending.store(pending + len, std::memory_order_release);
        return std::int32_t(len);
    }
    if (const int error = write_out(f); error != 0) return -error;
    if (!f.write_through && len < FILE_BUFFER_SIZE) {
        std::memcpy(f.buffer, src, len);
        f.pending.store(len, std::memory_order_release);
        return std::int32_t(len);
    }
    // A piece as big as the buffer, or a pipe or device: straight to the host.
    const host::IoResult r = host::write_all(f.handle, src, len);
    if (r.error != 0 && r.done == 0) return -r.error;
    return std::int32_t(r.done);  // a part, when the host stopped taking bytes after it
}

std::int32_t read_guest_file(std::int32_t fd, std::uint8_t* dst, std::uint32_t len) {
    GuestFile& f = fd_table[fd].file;
    if (f.writes) return 0;  // opened for writing: nothing to read
    std::uint32_t done = std::min(len, f.read_end - f.read_pos);
    std::memcpy(dst, f.buffer + f.read_pos, done);
    f.read_pos += done;
    while (done < len) {
        if (len - done >= FILE_BUFFER_SIZE) {  // big pieces go straight into guest memory
            done += std::uint32_t(host::read_full(f.handle, dst + done, len - done).done);
            break;
        }
        const host::IoResult r = host::read_some(f.handle, f.buffer, FILE_BUFFER_SIZE);
        if (r.done == 0) break;  // the end of the file, or an error: a short count
        f.read_pos = std::min(len - done, std::uint32_t(r.done));
        f.read_end = std::uint32_t(r.done);
        std::memcpy(dst + done, f.buffer, f.read_pos);
        done += f.read_pos;
    }
    return std::int32_t(done);
}

std::int32_t close_guest_file(std::int32_t fd) {
    GuestFile& f = fd_table[fd].file;
    const host::HoldEndSignals hold;
    const int write_error = f.writes ? write_out(f) : 0;
    const int close_error = host::close_file(f.handle);
    f.handle = host::NO_FILE;
    fd_table[fd].kind = FdKind::Free;
    if (write_error != 0) return -write_error;
    return close_error != 0 ? -close_error : 0;
}

void write_out_guest_files() {
    if (!any_file_entered.load(std::memory_order_acquire)) return;
    for (Descriptor& d : fd_table) {
        GuestFile& f = d.file;
        if (d.kind != FdKind::File || !f.writes) continue;
        const std::uint32_t pending = f.pending.load(std::memory_order_acquire);
        if (pending == 0) continue;
        (void)host::write_all(f.handle, f.buffer, pending);  // nobody is left to tell
        f.pending.store(0, std::memory_order_relaxed);
    }
}

std::int32_t net_start() {
    if (net_ready) return 0;
    const std::string failure = host::start_sockets();
    if (!failure.empty()) {
        // The guest sees ENETDOWN; the user is told why, once per failed start (the next network
        // call tries again).
        std::fprintf(stderr, "virari: cannot start the sockets library: %s\n", failure.c_str());
        return GUEST_ENETDOWN;
    }
    net_ready = 1;
    return 0;
}

}  // namespace virari
