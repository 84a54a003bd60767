// The process-wide descriptor tables shared by every run (parent and children alike).
#pragma once

#include <cstdint>
#include <cstdio>

namespace virari {

constexpr int MAX_FDS = 32;  // descriptors 0..31; 0, 1, 2 are the console streams
constexpr int FIRST_FREE_FD = 3;

constexpr std::int32_t SOCK_NONE = 0;
constexpr std::int32_t SOCK_STREAM_KIND = 1;
constexpr std::int32_t SOCK_DGRAM_KIND = 2;
constexpr std::int32_t SOCK_LISTENING = 3;

extern std::FILE* files[MAX_FDS];  // open file streams
extern int socks[MAX_FDS];         // host sockets, meaningful while sock_type is not 0
extern std::int32_t sock_type[MAX_FDS];
extern int net_ready;  // 1 once the host socket layer has been started

// The lowest free descriptor in 3..31, or GUEST_EMFILE.
std::int32_t alloc_fd();

// True when fd lies in 3..31 and names a socket.
inline bool is_socket_fd(std::uint32_t fd) {
    return fd >= 3 && fd < 32 && sock_type[fd] != 0;
}
// True when fd lies in 3..31 and names an open file.
inline bool is_file_fd(std::uint32_t fd) {
    return fd >= 3 && fd < 32 && files[fd] != nullptr;
}

// Starts the host socket layer once (net_ready); 0 or GUEST_ENETDOWN.
std::int32_t net_start();

// Flushes every open guest file; used when the process ends however the run ended.
void flush_guest_files();

}  // namespace virari
