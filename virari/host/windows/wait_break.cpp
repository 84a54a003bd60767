// Breakable waits on Windows: a manual-reset event that a break sets, waited for beside a
// console's handle; a pipe and a socket have no handle to wait on beside it, so they are looked
// into in short slices between looks at the event.
#include "virari/host/wait_break.h"

#include <windows.h>

#include <atomic>

#include "virari/host/clock.h"
#include "virari/host/file.h"

namespace virari::host {

namespace {

HANDLE break_event = nullptr;
std::atomic<bool> allowed{false};
// Set by a break even while breaks are not allowed; it then stays until taken, and ends a wait
// once they are.
std::atomic<bool> pending{false};
constexpr std::int64_t SLICE_MS = 20;

bool broken() {
    return allowed.load() && pending.load();
}

// Milliseconds left before `until` (tick_ms), at most a slice; -1 in `timeout_ms` is no bound.
std::int64_t slice(std::int64_t timeout_ms, std::uint64_t until) {
    if (timeout_ms < 0) return SLICE_MS;
    // The unsigned difference is read as signed, so a deadline already past comes out negative:
    // until 1000 at tick 1005 gives -5, hence a slice of 0.
    const std::int64_t left = std::int64_t(until - tick_ms());
    return left < 0 ? 0 : left < SLICE_MS ? left : SLICE_MS;
}

}  // namespace

bool prepare_wait_breaks() {
    if (!break_event) break_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    return break_event != nullptr;
}

void allow_wait_breaks(bool allow) {
    allowed.store(allow);
}

bool wait_breaks_allowed() {
    return allowed.load();
}

void break_waits() {
    // Stored before the event is set, so a waiter woken by the event finds the break pending.
    pending.store(true);
    if (break_event) SetEvent(break_event);
}

bool take_wait_break() {
    // Reset comes first: a break landing between these two steps leaves at worst a set event with
    // nothing pending, which the console wait clears. The other order could leave a break pending
    // with its event unset.
    if (break_event) ResetEvent(break_event);
    return pending.exchange(false);
}

WaitEnd wait_console_or_break(std::int64_t timeout_ms) {
    const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    // With no break possible, an unbounded wait returns READY at once and leaves the blocking to
    // the read that follows.
    if (!allowed.load() || !break_event || in == nullptr || in == INVALID_HANDLE_VALUE)
        return timeout_ms < 0 || wait_console_input(timeout_ms) ? WaitEnd::READY
                                                                : WaitEnd::TIMED_OUT;
    const std::uint64_t until = tick_ms() + std::uint64_t(timeout_ms < 0 ? 0 : timeout_ms);
    for (;;) {
        if (broken()) return WaitEnd::BROKEN;
        if (GetFileType(in) == FILE_TYPE_CHAR) {
            const HANDLE both[2] = {in, break_event};
            const std::int64_t left = timeout_ms < 0 ? -1 : std::int64_t(until - tick_ms());
            // No bound waits for ever, a passed deadline only polls, and a long wait is capped
            // below INFINITE.
            const DWORD wait = left < 0 && timeout_ms < 0 ? INFINITE
                               : left <= 0                ? 0
                               : left > 0x7FFFFFFE        ? 0x7FFFFFFE
                                                          : DWORD(left);
            const DWORD got = WaitForMultipleObjects(2, both, FALSE, wait);
            if (got == WAIT_OBJECT_0) return WaitEnd::READY;
            if (got == WAIT_OBJECT_0 + 1) {
                if (!pending.load()) ResetEvent(break_event);  // left by a break already taken
                continue;
            }
            if (got != WAIT_TIMEOUT) return WaitEnd::READY;  // the read reports the failure
            // A capped wait that ran out is not the deadline: 3000000000 ms waits 2147483646
            // first, then goes round for the remaining 852516354.
            if (timeout_ms >= 0 && left <= 0x7FFFFFFE) return WaitEnd::TIMED_OUT;
            continue;
        }
        // Not a character device, so input is polled in slices, and a break is noticed at the next
        // turn: 50 ms goes as about 20, 20 and 10.
        const std::int64_t step = slice(timeout_ms, until);
        if (wait_console_input(step)) return WaitEnd::READY;
        if (timeout_ms >= 0 && std::int64_t(until - tick_ms()) <= 0) return WaitEnd::TIMED_OUT;
    }
}

WaitEnd wait_socket_or_break(SocketHandle sock, std::int64_t timeout_ms) {
    if (!allowed.load())
        return timeout_ms < 0 || wait_readable(sock, timeout_ms) ? WaitEnd::READY
                                                                 : WaitEnd::TIMED_OUT;
    const std::uint64_t until = tick_ms() + std::uint64_t(timeout_ms < 0 ? 0 : timeout_ms);
    for (;;) {
        if (broken()) return WaitEnd::BROKEN;
        // READY may also mean that the socket failed, which the call that follows reports.
        if (wait_readable(sock, slice(timeout_ms, until))) return WaitEnd::READY;
        if (timeout_ms >= 0 && std::int64_t(until - tick_ms()) <= 0) return WaitEnd::TIMED_OUT;
    }
}

WaitEnd sleep_or_break(std::uint32_t ms) {
    if (!allowed.load() || !break_event) {
        sleep_ms(ms);
        return WaitEnd::READY;
    }
    if (broken()) return WaitEnd::BROKEN;
    // The event alone does not prove a break, as it can outlast one already taken; broken()
    // decides.
    return WaitForSingleObject(break_event, ms) == WAIT_OBJECT_0 && broken() ? WaitEnd::BROKEN
                                                                             : WaitEnd::READY;
}

}  // namespace virari::host
