// The process-wide descriptor table shared by every run (parent and children alike).
#pragma once

#include <atomic>
#include <cstdint>

#include "virari/host/file.h"
#include "virari/host/socket.h"

namespace virari {

constexpr int MAX_FDS = 32;  // descriptors 0..31; 0, 1, 2 are the console streams
constexpr int FIRST_FREE_FD = 3;

constexpr std::int32_t SOCK_STREAM_KIND = 1;
constexpr std::int32_t SOCK_DGRAM_KIND = 2;
constexpr std::int32_t SOCK_LISTENING = 3;

// Bytes gathered in front of one host file: many small guest writes become one host write.
constexpr std::uint32_t FILE_BUFFER_SIZE = 64 * 1024;

// An open guest file.  A file opened for writing keeps what the guest wrote in `buffer` until it
// is full, closed, or the runner ends, however it ends (see write_out_guest_files); a file opened
// for reading keeps what the host read ahead.
struct GuestFile {
    bool writes;         // opened for writing or appending; otherwise for reading
    bool write_through;  // a pipe or a device: each guest write goes to the host at once
    host::FileHandle handle;
    // Writing: buffer[0, pending) is the guest's, not yet handed to the host.  Stored only after
    // the bytes are in place, so a signal arriving at any instant finds it true.
    std::atomic<std::uint32_t> pending;
    std::uint32_t read_pos, read_end;  // reading: buffer[read_pos, read_end) is not yet taken
    std::uint8_t buffer[FILE_BUFFER_SIZE];
};

// An open guest socket.
struct GuestSocket {
    host::SocketHandle handle;  // the host socket
    std::int32_t type;          // SOCK_STREAM_KIND, SOCK_DGRAM_KIND or SOCK_LISTENING
    // Connected (by connect, or made by accept).  The host reports a broken pipe both for a
    // connection the peer has reset and for a socket that never had a peer; only this tells
    // which of the two the guest is looking at.
    bool had_peer;
};

enum class FdKind : std::uint8_t { Free, File, Socket };

// One guest descriptor: free, a file or a socket, never two at once.
struct Descriptor {
    FdKind kind;
    GuestFile file;    // while kind is File
    GuestSocket sock;  // while kind is Socket
};

// Indexed by guest descriptor; 0..2 (the console) stay free for ever.
extern Descriptor fd_table[MAX_FDS];
extern int net_ready;  // 1 once the host socket layer has been started

// The lowest free descriptor in 3..31, or GUEST_EMFILE.
std::int32_t alloc_fd();

// True when fd lies in 3..31 and names a socket.
inline bool is_socket_fd(std::uint32_t fd) {
    return fd >= 3 && fd < 32 && fd_table[fd].kind == FdKind::Socket;
}
// True when fd lies in 3..31 and names an open file.
inline bool is_file_fd(std::uint32_t fd) {
    return fd >= 3 && fd < 32 && fd_table[fd].kind == FdKind::File;
}

// Makes the free descriptor fd name the host socket of the given type; had_peer as given.
void enter_socket(std::int32_t fd, host::SocketHandle handle, std::int32_t type, bool had_peer);

// Makes the free descriptor fd name the host file.
void enter_file(std::int32_t fd, const host::OpenedFile& file, bool writes);

// A guest write to or read from the open file fd: the byte count, or a negative Linux errno.
// A write returns the whole length once the bytes are the file's (in the buffer or written
// through); a failure of the host to take them, this call's or one the buffer deferred, is
// returned instead; a write the host took only in part returns the part.  A read returns what
// it read (a short count at the end of the file or on an error).  Writing to a file opened for
// reading, and reading from one opened for writing, take nothing and return 0.
std::int32_t write_guest_file(std::int32_t fd, const std::uint8_t* src, std::uint32_t len);
std::int32_t read_guest_file(std::int32_t fd, std::uint8_t* dst, std::uint32_t len);

// Writes out the buffer and closes the host file; fd is free afterwards whatever happened.  0,
// or the negative Linux errno of the first failure: of the buffer's data or of the close.
std::int32_t close_guest_file(std::int32_t fd);

// Hands every open file's gathered bytes to the host.  Called when the process ends, normally
// or by a signal (then from inside its handler: it only writes, and reads the counts that
// write_file keeps true at every instant).
void write_out_guest_files();

// Starts the host socket layer once (net_ready); 0 or GUEST_ENETDOWN.
std::int32_t net_start();

}  // namespace virari
