// How a POSIX host's socket errors read as failure kinds.
#pragma once

#include "virari/host/socket_failure.h"

namespace virari::host {

// The failure kind of a host errno value.  A broken pipe means different things on different
// sockets: after a connection existed it is the peer's reset; on a socket that never had a peer
// (never connected, or listening) it is a refusal because the socket is not connected.
SocketFailure failure_from_errno(int err, bool had_peer);

}  // namespace virari::host
