// Winsock 2.2.  Every failure is read from WSAGetLastError.
#include "virari/host/socket.h"

#include <cstring>
#include <string>

#include "virari/host/bsd_socket.h"

namespace virari::host {

// Winsock's codes from "address already in use" (10048) to "connection refused" (10061) are
// the failure kinds in their order; every other code is some other failure.
static_assert(WSAECONNREFUSED - WSAEADDRINUSE + 1 == SOCKET_FAILURE_TABLE_SIZE);

static SocketFailure last_failure() {
    const int code = WSAGetLastError();
    if (code >= WSAEADDRINUSE && code <= WSAECONNREFUSED)
        return static_cast<SocketFailure>(code - WSAEADDRINUSE);
    return SocketFailure::Other;
}

static SocketResult done(std::int64_t value) {
    if (value >= 0) return {value, SocketFailure::Other};
    return {-1, last_failure()};
}

static SOCKET native(SocketHandle sock) {
    return SOCKET(sock.id);
}

std::string start_sockets() {
    WSADATA data;
    const int code = WSAStartup(MAKEWORD(2, 2), &data);  // version 2.2, the value 514
    // WSAStartup returns its error itself: WSAGetLastError needs the library it failed to start.
    return code == 0 ? std::string() : "Winsock error " + std::to_string(code);
}

SocketResult open_socket(bool stream, SocketHandle& sock) {
    const SOCKET s = stream ? ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)
                            : ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET) return done(-1);
    sock = SocketHandle{std::uintptr_t(s)};
    return done(0);
}

SocketResult connect_ipv4(SocketHandle sock, std::uint32_t addr, std::uint16_t port) {
    const sockaddr_in sa = ipv4_address(addr, port);
    return done(::connect(native(sock), reinterpret_cast<const sockaddr*>(&sa), sizeof sa));
}

SocketResult bind_ipv4(SocketHandle sock, std::uint32_t addr, std::uint16_t port) {
    // Winsock's SO_REUSEADDR would let any other program bind the same port and take over our
    // traffic.  A Windows listener can be bound again at once after its connections closed
    // anyway; what it needs is the opposite, the port for itself.
    const BOOL on = TRUE;
    (void)::setsockopt(native(sock), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                       reinterpret_cast<const char*>(&on), sizeof on);
    const sockaddr_in sa = ipv4_address(addr, port);
    return done(::bind(native(sock), reinterpret_cast<const sockaddr*>(&sa), sizeof sa));
}

SocketResult bind_any(SocketHandle sock, std::uint16_t port) {
    return bind_ipv4(sock, INADDR_ANY, port);
}

SocketResult bind_loopback(SocketHandle sock, std::uint16_t port) {
    const sockaddr_in sa = ipv4_address(INADDR_LOOPBACK, port);
    return done(::bind(native(sock), reinterpret_cast<const sockaddr*>(&sa), sizeof sa));
}

SocketResult listen_on(SocketHandle sock, int backlog) {
    return done(::listen(native(sock), backlog));
}

SocketResult accept_on(SocketHandle sock, SocketHandle& conn) {
    const SOCKET s = ::accept(native(sock), nullptr, nullptr);
    if (s == INVALID_SOCKET) return done(-1);
    conn = SocketHandle{std::uintptr_t(s)};
    return done(0);
}

bool wait_readable(SocketHandle sock, std::int64_t timeout_ms) {
    for (;;) {
        const std::int64_t wait = timeout_ms > 1000000 ? 1000000 : timeout_ms;  // in slices
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(native(sock), &readable);
        timeval tv{long(wait / 1000), long(wait % 1000 * 1000)};
        const int n = ::select(0, &readable, nullptr, nullptr, &tv);
        if (n != 0) return true;  // ready, or a failure the call that follows reports
        if (wait == timeout_ms) return false;
        timeout_ms -= wait;
    }
}

// Guest lengths are below 2^31, so they fit Winsock's int.
SocketResult send_bytes(SocketHandle sock, const void* buf, std::size_t len, bool) {
    return done(::send(native(sock), static_cast<const char*>(buf), int(len), 0));
}

SocketResult recv_bytes(SocketHandle sock, void* buf, std::size_t len) {
    return done(::recv(native(sock), static_cast<char*>(buf), int(len), 0));
}

SocketResult send_to(SocketHandle sock, const void* buf, std::size_t len, std::uint32_t addr,
                     std::uint16_t port, bool) {
    const sockaddr_in sa = ipv4_address(addr, port);
    return done(::sendto(native(sock), static_cast<const char*>(buf), int(len), 0,
                         reinterpret_cast<const sockaddr*>(&sa), sizeof sa));
}

SocketResult recv_from(SocketHandle sock, void* buf, std::size_t len, std::uint32_t& addr,
                       std::uint16_t& port) {
    // Zeroed first: a stream socket names no sender and leaves the structure as it was.
    sockaddr_in sa;
    std::memset(&sa, 0, sizeof sa);
    int sa_len = sizeof sa;
    const SocketResult r = done(::recvfrom(native(sock), static_cast<char*>(buf), int(len), 0,
                                           reinterpret_cast<sockaddr*>(&sa), &sa_len));
    if (r.value >= 0) {
        addr = ntohl(sa.sin_addr.s_addr);
        port = ntohs(sa.sin_port);
    }
    return r;
}

void close_socket(SocketHandle sock) {
    (void)::closesocket(native(sock));
}

void host_name(char* name, std::size_t size) {
    (void)::gethostname(name, int(size - 1));
}

}  // namespace virari::host
