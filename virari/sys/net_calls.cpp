// Calls 17 to 27: IPv4 TCP and UDP sockets, name lookup and the host line.
#include <cstdio>

#include "virari/core/limits.h"
#include "virari/core/settings.h"
#include "virari/host/socket.h"
#include "virari/host/wait_break.h"
#include "virari/sys/calls.h"
#include "virari/sys/fd_table.h"
#include "virari/sys/guest_mem.h"
#include "virari/sys/net_error.h"
#include "virari/sys/syscall.h"

namespace virari {

constexpr int DEFAULT_BACKLOG = 8;
constexpr std::uint32_t SOCKADDR_RECORD_SIZE = 8;  // GuestSockAddr: addr, then port
constexpr std::size_t HOST_NAME_SIZE = 128;
constexpr std::size_t HOST_LINE_SIZE = 256;
constexpr std::uint32_t LOOPBACK = 0x7F000001;  // 127.0.0.1

// The socket behind descriptor fd (which is_socket_fd has accepted).
static GuestSocket& sock_of(std::uint32_t fd) {
    return fd_table[fd].sock;
}

// Before a receive or an accept, the wait for the socket to have something.  Under --timeout
// it ends at the deadline, and the call takes nothing (the guest never sees its result: the
// run ends with it); a debugger's pause ends it with nothing taken, and the call is made
// again.  False, with the call's result in `result`, when the call ends here.
static bool waited(host::SocketHandle h, int& end_run, std::int32_t& result) {
    const std::int64_t left = deadline_left_ms();
    if (left < 0 && !host::wait_breaks_allowed()) return true;
    switch (host::wait_socket_or_break(h, left)) {
        case host::WaitEnd::READY: return true;
        case host::WaitEnd::TIMED_OUT: result = GUEST_ETIMEDOUT; return false;
        case host::WaitEnd::BROKEN: break;
    }
    end_run = END_RUN_UNMADE;
    result = 0;
    return false;
}

static std::int32_t fail(const host::SocketResult& r) {
    return net_error(r.failure);
}

// Under --net loopback a guest reaches 127.0.0.0/8 alone; the refusal is what an unreachable
// host gives, so that guests need no change.
static bool address_allowed(std::uint32_t addr) {
    return net_mode != NET_LOOPBACK || (addr >> 24) == 127;
}

// The datagram calls' address record: GUEST_BASE or above, all eight bytes inside memory.
static bool record_ok(const Machine& m, std::uint32_t a) {
    return guest_ok(m, a, SOCKADDR_RECORD_SIZE);
}

std::int32_t sys_socket(Machine&, const SysArgs& a, int&) {
    if (a.a1 != SOCK_STREAM_KIND && a.a1 != SOCK_DGRAM_KIND) return GUEST_EINVAL;
    if (net_mode == NET_NONE) return GUEST_ENETDOWN;  // as on a host without a network
    if (net_start() != 0) return GUEST_ENETDOWN;
    const std::int32_t fd = alloc_fd();
    if (fd < 0) return fd;
    host::SocketHandle handle{};
    const host::SocketResult r = host::open_socket(a.a1 == SOCK_STREAM_KIND, handle);
    if (r.value < 0) return fail(r);
    enter_socket(fd, handle, std::int32_t(a.a1), false);
    return fd;
}

std::int32_t sys_connect(Machine&, const SysArgs& a, int&) {
    if (!is_socket_fd(a.a1)) return GUEST_ENOTSOCK;
    if (!address_allowed(a.a2)) return GUEST_EHOSTUNREACH;
    const host::SocketResult r =
        host::connect_ipv4(sock_of(a.a1).handle, a.a2, std::uint16_t(a.a3));
    if (r.value < 0) return fail(r);
    sock_of(a.a1).had_peer = true;
    return 0;
}

std::int32_t sys_bind(Machine&, const SysArgs& a, int&) {
    if (!is_socket_fd(a.a1)) return GUEST_ENOTSOCK;
    // Under --net loopback nothing from outside may reach the guest either.
    const std::uint32_t local = net_mode == NET_LOOPBACK ? LOOPBACK : 0;
    const host::SocketResult r = host::bind_ipv4(sock_of(a.a1).handle, local, std::uint16_t(a.a2));
    return r.value < 0 ? fail(r) : 0;
}

std::int32_t sys_listen(Machine&, const SysArgs& a, int&) {
    if (!is_socket_fd(a.a1)) return GUEST_ENOTSOCK;
    const std::int32_t asked = std::int32_t(a.a2);
    const host::SocketResult r =
        host::listen_on(sock_of(a.a1).handle, asked > 0 ? asked : DEFAULT_BACKLOG);
    if (r.value < 0) return fail(r);  // the socket keeps its kind
    sock_of(a.a1).type = SOCK_LISTENING;
    return 0;
}

std::int32_t sys_accept(Machine&, const SysArgs& a, int& end_run) {
    if (!is_socket_fd(a.a1)) return GUEST_ENOTSOCK;
    // A descriptor first: with none free the call must not wait, nor take a pending peer.
    const std::int32_t fd = alloc_fd();
    if (fd < 0) return fd;
    std::fflush(stdout);
    if (std::int32_t result = 0; !waited(sock_of(a.a1).handle, end_run, result)) return result;
    host::SocketHandle handle{};
    const host::SocketResult r = host::accept_on(sock_of(a.a1).handle, handle);
    if (r.value < 0) return fail(r);
    enter_socket(fd, handle, SOCK_STREAM_KIND, true);
    return fd;
}

std::int32_t sys_send(Machine& m, const SysArgs& a, int&) {
    if (!is_socket_fd(a.a1)) return GUEST_ENOTSOCK;
    if (!guest_range_ok(m, a.a2, a.a3)) return GUEST_EINVAL;
    const GuestSocket& s = sock_of(a.a1);
    const host::SocketResult r = host::send_bytes(s.handle, m.mem + a.a2, a.a3, s.had_peer);
    return r.value < 0 ? fail(r) : std::int32_t(r.value);
}

std::int32_t sys_recv(Machine& m, const SysArgs& a, int& end_run) {
    if (!is_socket_fd(a.a1)) return GUEST_ENOTSOCK;
    if (!guest_range_ok(m, a.a2, a.a3)) return GUEST_EINVAL;
    std::fflush(stdout);
    if (std::int32_t result = 0; !waited(sock_of(a.a1).handle, end_run, result)) return result;
    note_guest_write(m, a.a2, a.a3);
    const host::SocketResult r = host::recv_bytes(sock_of(a.a1).handle, m.mem + a.a2, a.a3);
    return r.value < 0 ? fail(r) : std::int32_t(r.value);
}

std::int32_t sys_resolve(Machine& m, const SysArgs& a, int&) {
    char name[GUEST_PATH_MAX];
    if (copy_guest_path(m, a.a1, name) != 0) return GUEST_EINVAL;
    if (net_mode == NET_NONE) return GUEST_ENOENT;  // a lookup may itself go out to the network
    if (net_start() != 0) return GUEST_ENETDOWN;
    std::uint32_t addr = 0;
    if (!host::resolve_ipv4(name, addr)) return GUEST_ENOENT;
    // Addresses from 128.0.0.0 up read as negative; the guest knows them by what it asked.
    return std::int32_t(addr);
}

std::int32_t sys_sendto(Machine& m, const SysArgs& a, int&) {
    if (!is_socket_fd(a.a1)) return GUEST_ENOTSOCK;
    if (!guest_range_ok(m, a.a2, a.a3)) return GUEST_EINVAL;
    if (!record_ok(m, a.a4)) return GUEST_EINVAL;
    const std::uint32_t addr = load_u32(m.mem + a.a4);
    const std::uint16_t port = load_u16(m.mem + a.a4 + 4);  // the high half is ignored
    if (!address_allowed(addr)) return GUEST_EHOSTUNREACH;
    const GuestSocket& s = sock_of(a.a1);
    const host::SocketResult r =
        host::send_to(s.handle, m.mem + a.a2, a.a3, addr, port, s.had_peer);
    return r.value < 0 ? fail(r) : std::int32_t(r.value);
}

std::int32_t sys_recvfrom(Machine& m, const SysArgs& a, int& end_run) {
    if (!is_socket_fd(a.a1)) return GUEST_ENOTSOCK;
    if (!guest_range_ok(m, a.a2, a.a3)) return GUEST_EINVAL;
    // A record address of 1..4095 is a mistake, not a request without a record.
    if (a.a4 != 0 && !record_ok(m, a.a4)) return GUEST_EINVAL;
    std::fflush(stdout);
    std::uint32_t addr = 0;
    std::uint16_t port = 0;
    if (std::int32_t result = 0; !waited(sock_of(a.a1).handle, end_run, result)) return result;
    note_guest_write(m, a.a2, a.a3);
    const host::SocketResult r =
        host::recv_from(sock_of(a.a1).handle, m.mem + a.a2, a.a3, addr, port);
    if (r.value < 0) return fail(r);  // the record is left as it was
    if (a.a4 != 0) {
        store_u32(m.mem + a.a4, addr);
        store_u16(m.mem + a.a4 + 4, port);
        store_u16(m.mem + a.a4 + 6, 0);
        note_guest_write(m, a.a4, SOCKADDR_RECORD_SIZE);
    }
    return std::int32_t(r.value);
}

std::int32_t sys_hostinfo(Machine& m, const SysArgs& a, int&) {
    if (net_start() != 0) return GUEST_ENETDOWN;
    char name[HOST_NAME_SIZE] = "localhost";  // the rest of the buffer is zero
    host::host_name(name, sizeof name);
    std::uint32_t addr = 0;
    // Without a network the host's name is not looked up: that may ask a name server.
    if (net_mode == NET_NONE || !host::resolve_ipv4(name, addr)) addr = LOOPBACK;
    char line[HOST_LINE_SIZE];
    const int len = std::snprintf(line, sizeof line, "%u.%u.%u.%u - - - - host:%s", addr >> 24,
                                  (addr >> 16) & 0xFF, (addr >> 8) & 0xFF, addr & 0xFF, name);
    // A buffer that cannot take the line is no error: the guest learns the length it needs.
    const std::int32_t size = std::int32_t(a.a2);
    if (size <= 0 || !guest_ok(m, a.a1, std::uint32_t(size))) return len;
    return put_guest_string(m, line, a.a1, std::uint32_t(size));
}

}  // namespace virari
