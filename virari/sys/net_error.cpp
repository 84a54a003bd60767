#include "virari/sys/net_error.h"

#include "virari/sys/syscall.h"

namespace virari {

// Indexed by the failure kind, in the host's own order of socket error codes.
static const std::int32_t net_error_table[host::SOCKET_FAILURE_TABLE_SIZE] = {
    GUEST_EADDRINUSE,    // address in use
    GUEST_EHOSTUNREACH,  // address not available
    GUEST_ENETDOWN,      // network down
    GUEST_EHOSTUNREACH,  // network unreachable
    GUEST_EHOSTUNREACH,  // network reset
    GUEST_ECONNRESET,    // connection aborted
    GUEST_ECONNRESET,    // connection reset by the peer
    GUEST_EHOSTUNREACH,  // no buffer space
    GUEST_EHOSTUNREACH,  // already connected
    GUEST_EHOSTUNREACH,  // not connected
    GUEST_EHOSTUNREACH,  // shut down
    GUEST_EHOSTUNREACH,  // too many references
    GUEST_ETIMEDOUT,     // timed out
    GUEST_ECONNREFUSED,  // refused
};

std::int32_t net_error(host::SocketFailure failure) {
    const int index = static_cast<int>(failure);
    if (index < 0 || index >= host::SOCKET_FAILURE_TABLE_SIZE) return GUEST_EHOSTUNREACH;
    return net_error_table[index];
}

}  // namespace virari
