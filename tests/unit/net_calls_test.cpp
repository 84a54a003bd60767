// Network calls driven through syscall_ on a small machine, with loopback peers in-process.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "virari/host/posix/socket_errors.h"
#include "virari/host/socket.h"
#include "virari/sys/fd_table.h"
#include "virari/sys/net_error.h"
#include "virari/sys/syscall.h"

using namespace virari;

TEST(NetError, HostErrnoToGuestValue) {
    struct Case {
        int err;
        bool had_peer;
        std::int32_t guest;
    } cases[] = {
        {EADDRINUSE, false, -98},
        {ENETDOWN, false, -100},
        {ECONNABORTED, true, -104},
        {ECONNRESET, true, -104},
        {ETIMEDOUT, true, -110},
        {ECONNREFUSED, false, -111},
        {EADDRNOTAVAIL, false, -113},
        {ENETUNREACH, false, -113},
        {EHOSTUNREACH, false, -113},
        {ENOTCONN, false, -113},
        {EISCONN, true, -113},
        {EINVAL, false, -113},
        {EOPNOTSUPP, false, -113},
        {EDESTADDRREQ, false, -113},
        // A broken pipe: the peer's reset on a connection, "not connected" on any other socket.
        {EPIPE, true, -104},
        {EPIPE, false, -113},
    };
    for (const Case& c : cases)
        EXPECT_EQ(net_error(host::failure_from_errno(c.err, c.had_peer)), c.guest)
            << std::strerror(c.err) << " had_peer=" << c.had_peer;
}

namespace {

constexpr std::uint32_t MEM_SIZE = 0x10000;
constexpr std::uint32_t BUF = 0x2000;
constexpr std::uint32_t RECORD = 0x3000;

class NetCalls : public ::testing::Test {
  protected:
    std::vector<std::uint8_t> mem = std::vector<std::uint8_t>(MEM_SIZE);
    Machine m{};

    void SetUp() override {
        m.mem = mem.data();
        m.mem_size = MEM_SIZE;
        m.target = TARGET_ZR32;
    }
    // The tables are the process's: leave them empty for whichever test runs next.
    void TearDown() override {
        for (int fd = FIRST_FREE_FD; fd < MAX_FDS; ++fd)
            if (fd_table[fd].kind == FdKind::Socket) {
                host::close_socket(fd_table[fd].sock.handle);
                fd_table[fd].kind = FdKind::Free;
            }
    }
    std::int32_t call(std::uint32_t num, std::uint32_t a1 = 0, std::uint32_t a2 = 0,
                      std::uint32_t a3 = 0, std::uint32_t a4 = 0) {
        const std::uint32_t args[5] = {num, a1, a2, a3, a4};
        int end_run = 0;
        const std::int32_t r = syscall_(&m, args, 5, &end_run);
        EXPECT_EQ(end_run, 0);
        return r;
    }
    std::uint16_t local_port(std::int32_t fd) {
        sockaddr_in sa{};
        socklen_t len = sizeof sa;
        getsockname(int(fd_table[fd].sock.handle.id), reinterpret_cast<sockaddr*>(&sa), &len);
        return ntohs(sa.sin_port);
    }
    // A listening guest socket on an ephemeral port, a connected guest client, the accepted end.
    void tcp_pair(std::int32_t& listener, std::int32_t& client, std::int32_t& server) {
        listener = call(SYS_SOCKET, 1);
        ASSERT_EQ(call(SYS_BIND, listener, 0), 0);
        ASSERT_EQ(call(SYS_LISTEN, listener, 0), 0);
        client = call(SYS_SOCKET, 1);
        ASSERT_EQ(call(SYS_CONNECT, client, 0x7F000001, local_port(listener)), 0);
        server = call(SYS_ACCEPT, listener);
        ASSERT_GE(server, 3);
    }
};

}  // namespace

TEST_F(NetCalls, ListeningSocketRefusesSendAndReceive) {
    const std::int32_t fd = call(SYS_SOCKET, 1);
    EXPECT_EQ(fd, 3);
    EXPECT_EQ(call(SYS_BIND, fd, 0), 0);
    EXPECT_EQ(fd_table[fd].sock.type, SOCK_STREAM_KIND);
    EXPECT_EQ(call(SYS_LISTEN, fd, std::uint32_t(-5)), 0);
    EXPECT_EQ(fd_table[fd].sock.type, SOCK_LISTENING);
    EXPECT_EQ(call(SYS_SEND, fd, BUF, 4), -113);
    EXPECT_EQ(call(SYS_WRITE, fd, BUF, 4), -113);
    EXPECT_EQ(call(SYS_RECV, fd, BUF, 4), -113);
    EXPECT_EQ(call(SYS_READ, fd, BUF, 4), -113);
    // A send on a stream socket that never connected is refused the same way.
    const std::int32_t lone = call(SYS_SOCKET, 1);
    EXPECT_EQ(call(SYS_SEND, lone, BUF, 4), -113);
    // A failed listen (a datagram socket cannot listen) leaves the kind alone.
    const std::int32_t udp = call(SYS_SOCKET, 2);
    EXPECT_EQ(call(SYS_LISTEN, udp, 1), -113);
    EXPECT_EQ(fd_table[udp].sock.type, SOCK_DGRAM_KIND);
}

TEST_F(NetCalls, PeerResetGivesConnectionReset) {
    std::int32_t listener, client, server;
    tcp_pair(listener, client, server);
    // The accepted end aborts its connection: the host sends a reset, not an orderly close.
    const linger abort_now{1, 0};
    setsockopt(int(fd_table[server].sock.handle.id), SOL_SOCKET, SO_LINGER, &abort_now,
               sizeof abort_now);
    host::close_socket(fd_table[server].sock.handle);
    fd_table[server].kind = FdKind::Free;
    usleep(20000);
    // The first send meets the reset, the next ones a broken pipe: both are the peer's reset.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(call(SYS_SEND, client, BUF, 100), -104) << i;
}

TEST_F(NetCalls, StreamRecvfromRecordGetsNoSender) {
    std::int32_t listener, client, server;
    tcp_pair(listener, client, server);
    std::memcpy(&mem[BUF], "ping", 4);
    EXPECT_EQ(call(SYS_WRITE, client, BUF, 4), 4);
    std::memset(&mem[RECORD], 0xAB, 8);
    EXPECT_EQ(call(SYS_RECVFROM, server, BUF + 16, 16, RECORD), 4);
    EXPECT_EQ(std::memcmp(&mem[BUF + 16], "ping", 4), 0);
    const std::uint8_t zeros[8] = {};
    EXPECT_EQ(std::memcmp(&mem[RECORD], zeros, 8), 0);
}

// A datagram's buffer and sender record are both reported written (Machine::call_writes): a
// translator looks only there for code the call rewrote.
TEST_F(NetCalls, RecvfromReportsBufferAndRecord) {
    const std::int32_t fd = call(SYS_SOCKET, 2);
    ASSERT_EQ(call(SYS_BIND, fd, 0), 0);
    std::memcpy(&mem[BUF], "ping", 4);
    store_u32(&mem[RECORD], 0x7F000001);
    store_u32(&mem[RECORD + 4], local_port(fd));
    ASSERT_EQ(call(SYS_SENDTO, fd, BUF, 4, RECORD), 4);
    EXPECT_EQ(m.call_writes.count, 0u);  // a send writes nothing
    std::memset(&mem[RECORD], 0, 8);
    ASSERT_EQ(call(SYS_RECVFROM, fd, BUF + 16, 32, RECORD), 4);
    ASSERT_EQ(m.call_writes.count, 2u);
    EXPECT_EQ(m.call_writes.spans[0].addr, BUF + 16);
    EXPECT_EQ(m.call_writes.spans[0].len, 32u);
    EXPECT_EQ(m.call_writes.spans[1].addr, RECORD);
    EXPECT_EQ(m.call_writes.spans[1].len, 8u);
    EXPECT_EQ(load_u32(&mem[RECORD]), 0x7F000001u);
}
