/*
 * Implements IPv4 TCP and UDP sockets over the BSD calls. Functions that return a SocketResult
 * pass the system call's return value through done, which turns errno into a SocketFailure by way
 * of failure_from_errno. Addresses and ports are in host byte order on the caller's side and are
 * converted at the sockaddr_in.
 */
#include "virari/host/socket.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "virari/host/bsd_socket.h"
#include "virari/host/posix/socket_errors.h"
#include "virari/host/posix/wait_input.h"

namespace virari::host {

SocketFailure failure_from_errno(int err, bool had_peer) {
    switch (err) {
        case EADDRINUSE: return SocketFailure::AddrInUse;
        case EADDRNOTAVAIL: return SocketFailure::AddrNotAvail;
        case ENETDOWN: return SocketFailure::NetDown;
        case ENETUNREACH: return SocketFailure::NetUnreach;
        case ENETRESET: return SocketFailure::NetReset;
        case ECONNABORTED: return SocketFailure::ConnAborted;
        case ECONNRESET: return SocketFailure::ConnReset;
        case ENOBUFS: return SocketFailure::NoBufs;
        case EISCONN: return SocketFailure::IsConn;
        case ENOTCONN: return SocketFailure::NotConn;
        case ESHUTDOWN: return SocketFailure::Shutdown;
        case ETOOMANYREFS: return SocketFailure::TooManyRefs;
        case ETIMEDOUT: return SocketFailure::TimedOut;
        case ECONNREFUSED: return SocketFailure::ConnRefused;
        // Linux answers a send on a stream that is not (or no longer) connected with a broken
        // pipe: once the peer has reset the connection, and also on a socket that never had a
        // peer, listening ones included.
        case EPIPE: return had_peer ? SocketFailure::ConnReset : SocketFailure::NotConn;
        // Errors without a kind of their own end here, EINTR and EAGAIN among them.
        default: return SocketFailure::Other;
    }
}

// Must be given the system call's result directly, since another call in between could overwrite
// errno. On success the failure field is only a filler, so test value first: a recv that returns 0
// becomes {0, Other}, which is no error.
static SocketResult done(std::int64_t value, bool had_peer = false) {
    if (value >= 0) return {value, SocketFailure::Other};
    return {-1, failure_from_errno(errno, had_peer)};
}

static int native(SocketHandle sock) {
    return int(sock.id);
}

std::string start_sockets() {
    return {};  // BSD sockets need no start-up
}

SocketResult open_socket(bool stream, SocketHandle& sock) {
    const int s = stream ? ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)
                         : ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    // The descriptor goes out through sock, which is left alone on failure, and the result carries
    // only 0 or -1: descriptor 7 gives sock.id 7 and value 0.
    if (s >= 0) sock = SocketHandle{std::uintptr_t(s)};
    return done(s < 0 ? -1 : 0);
}

SocketResult connect_ipv4(SocketHandle sock, std::uint32_t addr, std::uint16_t port) {
    const sockaddr_in sa = ipv4_address(addr, port);
    return done(::connect(native(sock), reinterpret_cast<const sockaddr*>(&sa), sizeof sa));
}

SocketResult bind_ipv4(SocketHandle sock, std::uint32_t addr, std::uint16_t port) {
    // SO_REUSEADDR lets a server bind again while old connections on its port are still in
    // TIME_WAIT. Its result can be ignored because bind reports whether the address was obtained.
    const int on = 1;
    (void)::setsockopt(native(sock), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const sockaddr_in sa = ipv4_address(addr, port);
    return done(::bind(native(sock), reinterpret_cast<const sockaddr*>(&sa), sizeof sa));
}

SocketResult bind_any(SocketHandle sock, std::uint16_t port) {
    return bind_ipv4(sock, INADDR_ANY, port);
}

// Unlike bind_ipv4 this leaves SO_REUSEADDR unset, so on Linux a port with connections in
// TIME_WAIT fails with AddrInUse.
SocketResult bind_loopback(SocketHandle sock, std::uint16_t port) {
    const sockaddr_in sa = ipv4_address(INADDR_LOOPBACK, port);
    return done(::bind(native(sock), reinterpret_cast<const sockaddr*>(&sa), sizeof sa));
}

SocketResult listen_on(SocketHandle sock, int backlog) {
    return done(::listen(native(sock), backlog));
}

SocketResult accept_on(SocketHandle sock, SocketHandle& conn) {
    const int s = ::accept(native(sock), nullptr, nullptr);
    if (s >= 0) conn = SocketHandle{std::uintptr_t(s)};
    return done(s < 0 ? -1 : 0);
}

// MSG_NOSIGNAL makes a lost connection return EPIPE instead of raising SIGPIPE; had_peer then
// decides between ConnReset and NotConn. The value may be less than len, and sending the rest is
// up to the caller.
SocketResult send_bytes(SocketHandle sock, const void* buf, std::size_t len, bool had_peer) {
    return done(::send(native(sock), buf, len, MSG_NOSIGNAL), had_peer);
}

bool wait_readable(SocketHandle sock, std::int64_t timeout_ms) {
    return wait_for_input(native(sock), timeout_ms);
}

// On a stream socket, value 0 for a nonzero len means the peer has finished sending.
SocketResult recv_bytes(SocketHandle sock, void* buf, std::size_t len) {
    return done(::recv(native(sock), buf, len, 0));
}

SocketResult send_to(SocketHandle sock, const void* buf, std::size_t len, std::uint32_t addr,
                     std::uint16_t port, bool had_peer) {
    const sockaddr_in sa = ipv4_address(addr, port);
    return done(::sendto(native(sock), buf, len, MSG_NOSIGNAL,
                         reinterpret_cast<const sockaddr*>(&sa), sizeof sa),
                had_peer);
}

SocketResult recv_from(SocketHandle sock, void* buf, std::size_t len, std::uint32_t& addr,
                       std::uint16_t& port) {
    // Zeroed first: a stream socket names no sender and leaves the structure as it was.
    sockaddr_in sa;
    std::memset(&sa, 0, sizeof sa);
    socklen_t sa_len = sizeof sa;
    const SocketResult r =
        done(::recvfrom(native(sock), buf, len, 0, reinterpret_cast<sockaddr*>(&sa), &sa_len));
    // On failure addr and port keep the caller's values; after a receive on a stream socket both
    // become 0.
    if (r.value >= 0) {
        addr = ntohl(sa.sin_addr.s_addr);
        port = ntohs(sa.sin_port);
    }
    return r;
}

void close_socket(SocketHandle sock) {
    (void)::close(native(sock));
}

// The last byte of name is never written, so a buffer zeroed beforehand stays terminated even if
// the host name is cut. size must be at least 1.
void host_name(char* name, std::size_t size) {
    (void)::gethostname(name, size - 1);
}

}  // namespace virari::host
