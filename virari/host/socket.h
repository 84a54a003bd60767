// The host's IPv4 sockets: blocking BSD sockets, each failure reported as a SocketFailure kind.
#pragma once

#include <cstddef>
#include <cstdint>

#include "virari/host/socket_failure.h"

namespace virari::host {

// Outcome of one host socket operation: `value` is 0 or more on success (a handle, a byte
// count, or 0), -1 on failure, and then `failure` says what kind of failure it was.
struct SocketResult {
    std::int64_t value;
    SocketFailure failure;
};

// The failure kind of a host errno value.  A broken pipe means different things on different
// sockets: after a connection existed it is the peer's reset; on a socket that never had a peer
// (never connected, or listening) it is a refusal because the socket is not connected.
SocketFailure failure_from_errno(int err, bool had_peer);

// A new IPv4 socket: TCP when `stream`, else UDP.  value = the host handle.
SocketResult open_socket(bool stream);

// Addresses and ports are in host order here; the functions convert them for the wire.
SocketResult connect_ipv4(int sock, std::uint32_t addr, std::uint16_t port);
// Binds to every local address after turning on address reuse (whose answer is ignored).
SocketResult bind_any(int sock, std::uint16_t port);
SocketResult listen_on(int sock, int backlog);
// Waits for a peer; value = the new connection's handle.  The peer's address is not asked for.
SocketResult accept_on(int sock);

// Sends never raise a signal when the peer has gone away: the failure is returned instead.
// `had_peer` tells whether the socket has been connected (see failure_from_errno).  Receives
// block until data, an orderly close (value 0) or an error arrives.
SocketResult send_bytes(int sock, const void* buf, std::size_t len, bool had_peer);
SocketResult recv_bytes(int sock, void* buf, std::size_t len);
SocketResult send_to(int sock, const void* buf, std::size_t len, std::uint32_t addr,
                     std::uint16_t port, bool had_peer);
// Receives one datagram (or stream bytes) and the sender's address and port.  When the host
// names no sender (a stream socket), both are 0.
SocketResult recv_from(int sock, void* buf, std::size_t len, std::uint32_t& addr,
                       std::uint16_t& port);

// Closes the host socket; the host's answer is of no use to anyone and is ignored.
void close_socket(int sock);

// The first IPv4 address the host's resolver lists for `name`; false when there is none.
bool resolve_ipv4(const char* name, std::uint32_t& addr);

// Writes the host's name into `name` (`size` bytes, at least 1), leaving its last byte
// untouched; when the host gives no name, `name` keeps what it held.
void host_name(char* name, std::size_t size);

}  // namespace virari::host
