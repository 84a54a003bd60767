#include "virari/zr32/pacing.h"

#include "virari/core/limits.h"
#include "virari/core/settings.h"
#include "virari/host/clock.h"

namespace virari {

Pacing pace_start(std::uint64_t cycles) {
    return Pacing{cycles + PACE_INTERVAL, cycles, host::tick_ms()};
}

std::uint32_t pace_plan(Pacing& p, std::uint64_t cycles, std::uint64_t now, double hz) {
    // Milliseconds that the cycles since the baseline stand for, and how far ahead of the host
    // the guest is (negative: behind).
    const double expected = double(cycles - p.base_cycles) * 1000.0 / hz;
    const double lead = expected - double(std::int64_t(now - p.base_tick));
    if (lead > 2.0) {
        // Truncated toward zero; lead > 2.0 makes this at least 2.
        return lead >= double(MAX_SLEEP_MS) ? MAX_SLEEP_MS : std::uint32_t(lead);
    }
    if (lead < -50.0) {
        // Too far behind to catch up without racing: drop the lag.
        p.base_cycles = cycles;
        p.base_tick = now;
    }
    return 0;
}

void pace_check(Pacing& p, std::uint64_t cycles) {
    p.next_check = cycles + PACE_INTERVAL;
    if (!(clock_hz > 0.0)) return;  // turbo (also a clock that is not a number)
    std::uint32_t ms = pace_plan(p, cycles, host::tick_ms(), clock_hz);
    // Under --timeout no sleep outlasts the deadline (a slow clock's can last minutes); the
    // run's next check of the limits then ends it.
    const std::int64_t left = deadline_left_ms();
    if (left >= 0 && ms > left) ms = std::uint32_t(left);
    if (ms > 0) host::sleep_ms(ms);
}

}  // namespace virari
