// Kinds of host socket failure, in the order of the guest's translation table.
#pragma once

namespace virari::host {

enum class SocketFailure : int {
    AddrInUse = 0,  // address already in use
    AddrNotAvail,   // address not available
    NetDown,        // network down
    NetUnreach,     // network unreachable
    NetReset,       // network dropped the connection on reset
    ConnAborted,    // connection aborted
    ConnReset,      // connection reset by the peer
    NoBufs,         // no buffer space
    IsConn,         // already connected
    NotConn,        // not connected
    Shutdown,       // socket shut down
    TooManyRefs,    // too many references
    TimedOut,       // timed out
    ConnRefused,    // connection refused
    Other,          // everything else
};
constexpr int SOCKET_FAILURE_TABLE_SIZE = 14;  // every kind but Other

}  // namespace virari::host
