#include "virari/sys/fd_table.h"

#include "virari/sys/syscall.h"

namespace virari {

std::FILE* files[MAX_FDS];
int socks[MAX_FDS];
std::int32_t sock_type[MAX_FDS];
int net_ready;

std::int32_t alloc_fd() {
    for (int fd = FIRST_FREE_FD; fd < MAX_FDS; ++fd)
        if (files[fd] == nullptr && sock_type[fd] == SOCK_NONE) return fd;
    return GUEST_EMFILE;
}

std::int32_t net_start() {
    // BSD sockets need no start-up on this host; the flag keeps the guest-visible rule.
    net_ready = 1;
    return 0;
}

void flush_guest_files() {
    for (std::FILE* f : files)
        if (f) std::fflush(f);
}

}  // namespace virari
