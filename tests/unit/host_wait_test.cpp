// The host waits that let a blocked call end at a --timeout deadline.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "virari/host/clock.h"
#include "virari/host/socket.h"

using namespace virari;

TEST(HostWait, SocketWaitEndsAtItsBoundOrWhenSomethingWaits) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    const host::SocketHandle sock{std::uintptr_t(pair[0])};

    // Nothing to read: the whole bound passes, and not much more.
    std::uint64_t start = host::tick_ms();
    EXPECT_FALSE(host::wait_readable(sock, 60));
    const std::uint64_t waited = host::tick_ms() - start;
    EXPECT_GE(waited, 59u);
    EXPECT_LT(waited, 2000u);
    EXPECT_FALSE(host::wait_readable(sock, 0));

    // A byte, then the peer's close: each ends the wait at once, however long the bound.
    ASSERT_EQ(write(pair[1], "x", 1), 1);
    start = host::tick_ms();
    EXPECT_TRUE(host::wait_readable(sock, 60000));
    char byte = 0;
    ASSERT_EQ(read(pair[0], &byte, 1), 1);
    close(pair[1]);
    EXPECT_TRUE(host::wait_readable(sock, 60000));
    EXPECT_LT(host::tick_ms() - start, 2000u);
    close(pair[0]);
}
