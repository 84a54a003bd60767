// The host waits that let a blocked call end at a --timeout deadline or at a debugger's pause.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "virari/host/clock.h"
#include "virari/host/socket.h"
#include "virari/host/wait_break.h"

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

// A debugger's break ends a wait only where it is allowed, at once from another thread, and
// once taken ends nothing more; a wait it does not end finds what it waits for as before.
TEST(HostWait, ABreakEndsTheWaitsItIsAllowedToEnd) {
    ASSERT_TRUE(host::prepare_wait_breaks());
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    const host::SocketHandle sock{std::uintptr_t(pair[0])};
    using host::WaitEnd;

    host::break_waits();  // not allowed: the wait runs to its bound
    EXPECT_EQ(host::wait_socket_or_break(sock, 30), WaitEnd::TIMED_OUT);
    EXPECT_TRUE(host::take_wait_break());

    host::allow_wait_breaks(true);
    host::break_waits();
    EXPECT_EQ(host::wait_socket_or_break(sock, 60000), WaitEnd::BROKEN);
    EXPECT_EQ(host::sleep_or_break(60000), WaitEnd::BROKEN);
    EXPECT_TRUE(host::take_wait_break());
    EXPECT_FALSE(host::take_wait_break());
    EXPECT_EQ(host::wait_socket_or_break(sock, 30), WaitEnd::TIMED_OUT);  // taken: no break
    const std::uint64_t start = host::tick_ms();
    EXPECT_EQ(host::sleep_or_break(30), WaitEnd::READY);
    EXPECT_GE(host::tick_ms() - start, 29u);

    for (const bool sleeping : {false, true}) {
        const std::uint64_t from = host::tick_ms();
        std::thread pause([] {
            host::sleep_ms(50);
            host::break_waits();
        });
        EXPECT_EQ(sleeping ? host::sleep_or_break(60000) : host::wait_socket_or_break(sock, -1),
                  WaitEnd::BROKEN);
        pause.join();
        EXPECT_LT(host::tick_ms() - from, 5000u);
        EXPECT_TRUE(host::take_wait_break());
    }

    ASSERT_EQ(write(pair[1], "x", 1), 1);
    EXPECT_EQ(host::wait_socket_or_break(sock, -1), WaitEnd::READY);
    host::allow_wait_breaks(false);
    close(pair[0]);
    close(pair[1]);
}
