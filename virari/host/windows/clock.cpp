// The Windows clock: the performance counter, in milliseconds.  It is exact to well under a
// millisecond (under Wine it is the host's monotonic clock).  The system tick count is not: it
// moves in steps of 10 to 16 ms, and under Wine whenever the Wine server updates it, so that a
// sleep of 100 ms could read as anything from 84 to 116 ms on it.
#include "virari/host/clock.h"

#include <windows.h>

namespace virari::host {

namespace {

std::uint64_t counter_frequency() {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);  // cannot fail on any Windows that runs us
    return std::uint64_t(frequency.QuadPart);
}

}  // namespace

std::uint64_t tick_ms() {
    static const std::uint64_t frequency = counter_frequency();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    const std::uint64_t count = std::uint64_t(now.QuadPart);
    // Whole seconds and the rest apart, so that no product overflows: this is exactly
    // count * 1000 / frequency, rounded down, and so never goes backwards.
    return count / frequency * 1000u + count % frequency * 1000u / frequency;
}

void sleep_ms(std::uint32_t ms) {
    // Sleep wakes on the system timer's ticks and may end a little before its count by the
    // counter: sleep again for what is left, so that the clock a guest reads always shows at
    // least the whole count.
    const std::uint64_t until = tick_ms() + ms;
    for (std::uint64_t now = tick_ms(); now < until; now = tick_ms()) {
        Sleep(DWORD(until - now));
    }
}

}  // namespace virari::host
