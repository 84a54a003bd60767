// Breakable waits on POSIX hosts: a pipe that a break writes a byte into, polled beside the
// descriptor waited for, so that a break from a signal handler or another thread wakes the
// wait at once.
#include "virari/host/wait_break.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "virari/host/clock.h"

namespace virari::host {

namespace {

int break_pipe[2] = {-1, -1};
std::atomic<bool> allowed{false};
std::atomic<bool> pending{false};
static_assert(std::atomic<bool>::is_always_lock_free, "a signal handler sets it");

void drain_pipe() {
    char drain[64];
    while (::read(break_pipe[0], drain, sizeof drain) > 0) {
    }
}

bool broken() {
    return allowed.load() && pending.load();
}

// Waits for `fd` (or, with fd -1, only for a break or the time) as the header says.
WaitEnd wait_fd(int fd, std::int64_t timeout_ms) {
    const std::uint64_t until = tick_ms() + std::uint64_t(timeout_ms < 0 ? 0 : timeout_ms);
    for (;;) {
        if (broken()) return WaitEnd::BROKEN;
        std::int64_t left = timeout_ms < 0 ? -1 : std::int64_t(until - tick_ms());
        if (timeout_ms >= 0 && left < 0) left = 0;
        pollfd p[2] = {{fd, POLLIN, 0}, {break_pipe[0], POLLIN, 0}};
        const bool watch_breaks = allowed.load() && break_pipe[0] >= 0;
        const int n = ::poll(fd >= 0 ? p : p + 1, (fd >= 0 ? 1 : 0) + (watch_breaks ? 1 : 0),
                             left > 0x7FFFFFFF ? 0x7FFFFFFF : int(left));
        if (n < 0 && errno != EINTR) return WaitEnd::READY;  // the call that follows reports it
        if (n > 0 && fd >= 0 && p[0].revents) return WaitEnd::READY;
        if (n > 0) {
            // The pipe: a break, seen at the loop's head; a byte left by a break already taken
            // would wake every poll, and goes.
            if (!pending.load()) drain_pipe();
            continue;
        }
        if (n == 0 && timeout_ms >= 0 && left <= 0x7FFFFFFF) return WaitEnd::TIMED_OUT;
    }
}

}  // namespace

bool prepare_wait_breaks() {
    if (break_pipe[0] >= 0) return true;
    int fds[2];
    if (::pipe(fds) != 0) return false;
    for (int fd : fds) {
        (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        (void)::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    break_pipe[0] = fds[0];
    break_pipe[1] = fds[1];
    return true;
}

void allow_wait_breaks(bool allow) {
    allowed.store(allow);
}

bool wait_breaks_allowed() {
    return allowed.load();
}

void break_waits() {
    const int saved = errno;  // a signal handler leaves errno as it found it
    pending.store(true);
    // A full pipe already wakes every wait.
    if (break_pipe[1] >= 0) (void)!::write(break_pipe[1], "b", 1);
    errno = saved;
}

bool take_wait_break() {
    if (break_pipe[0] >= 0) drain_pipe();
    return pending.exchange(false);
}

WaitEnd wait_console_or_break(std::int64_t timeout_ms) {
    return wait_fd(0, timeout_ms);
}

WaitEnd wait_socket_or_break(SocketHandle sock, std::int64_t timeout_ms) {
    return wait_fd(int(sock.id), timeout_ms);
}

WaitEnd sleep_or_break(std::uint32_t ms) {
    if (!allowed.load() || break_pipe[0] < 0) {
        sleep_ms(ms);
        return WaitEnd::READY;
    }
    return wait_fd(-1, ms) == WaitEnd::BROKEN ? WaitEnd::BROKEN : WaitEnd::READY;
}

}  // namespace virari::host
