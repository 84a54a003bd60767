// The host's IPv4 sockets: blocking sockets, each failure reported as a SocketFailure kind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "virari/host/socket_failure.h"

namespace virari::host {

// A host socket as the host hands it out (a descriptor number, a Winsock SOCKET); the runner
// only keeps it and gives it back.
struct SocketHandle {
    std::uintptr_t id;
};

// Outcome of one host socket operation: `value` is 0 or more on success (a byte count, or 0),
// -1 on failure, and then `failure` says what kind of failure it was.
struct SocketResult {
    std::int64_t value;
    SocketFailure failure;
};

// Starts the host's socket library: empty when it runs, else the host's reason that it cannot.
// Nothing shuts it down.
std::string start_sockets();

// A new IPv4 socket: TCP when `stream`, else UDP; on success `sock` is its handle.
SocketResult open_socket(bool stream, SocketHandle& sock);

// Addresses and ports are in host order here; the functions convert them for the wire.
SocketResult connect_ipv4(SocketHandle sock, std::uint32_t addr, std::uint16_t port);
// Binds to every local address after asking that the port be reusable at once (the answer is
// ignored).
SocketResult bind_any(SocketHandle sock, std::uint16_t port);
// The same bound to `addr` alone (a guest's bind under --net loopback: 127.0.0.1).
SocketResult bind_ipv4(SocketHandle sock, std::uint32_t addr, std::uint16_t port);
// Binds to 127.0.0.1 alone, for a service no other machine may reach (virari-dbg --dap-port).
SocketResult bind_loopback(SocketHandle sock, std::uint16_t port);
SocketResult listen_on(SocketHandle sock, int backlog);
// Waits for a peer; on success `conn` is the new connection.  The peer's address is not asked
// for.
SocketResult accept_on(SocketHandle sock, SocketHandle& conn);

// Waits until a receive or an accept on `sock` would not block (data, a peer, an orderly close
// or an error waits): true then, false when `timeout_ms` passed first.  Lets a wait end at a
// deadline; the call that follows finds what the wait saw.
bool wait_readable(SocketHandle sock, std::int64_t timeout_ms);

// Sends never raise a signal when the peer has gone away: the failure is returned instead.
// `had_peer` tells whether the socket has been connected (a host may report a reset and a
// socket that never had a peer alike).  Receives block until data, an orderly close (value 0)
// or an error arrives.
SocketResult send_bytes(SocketHandle sock, const void* buf, std::size_t len, bool had_peer);
SocketResult recv_bytes(SocketHandle sock, void* buf, std::size_t len);
SocketResult send_to(SocketHandle sock, const void* buf, std::size_t len, std::uint32_t addr,
                     std::uint16_t port, bool had_peer);
// Receives one datagram (or stream bytes) and the sender's address and port.  When the host
// names no sender (a stream socket), both are 0.
SocketResult recv_from(SocketHandle sock, void* buf, std::size_t len, std::uint32_t& addr,
                       std::uint16_t& port);

// Closes the host socket; the host's answer is of no use to anyone and is ignored.
void close_socket(SocketHandle sock);

// The first IPv4 address the host's resolver lists for `name`; false when there is none.
bool resolve_ipv4(const char* name, std::uint32_t& addr);

// Writes the host's name into `name` (`size` bytes, at least 1), leaving its last byte
// untouched; when the host gives no name, `name` keeps what it held.
void host_name(char* name, std::size_t size);

}  // namespace virari::host
