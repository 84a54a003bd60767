// Pacing: holds a ZR-32 run to its clock by comparing the time its cycles stand for with the
// host time that has passed, every 65536 cycles or so.
#pragma once

#include <cstdint>

namespace virari {

// Cycles between two pacing checks: about 2.6 ms of guest time at 25 MHz.
constexpr std::uint64_t PACE_INTERVAL = 65536;

// The longest single sleep, about 24.8 days.  A lead that does not fit a 32-bit signed millisecond
// count (possible only with a clock below about 0.03 Hz, where 65536 cycles stand for more than
// that) is cut to this length at each check; the baseline does not move after a sleep, so the
// rest of the lead stays owed to later checks.
constexpr std::uint32_t MAX_SLEEP_MS = 0x7FFFFFFF;

// One run's pacing state; a child program's run has its own.
struct Pacing {
    std::uint64_t next_check;   // the check is due when cycles >= next_check
    std::uint64_t base_cycles;  // cycle count at the baseline
    std::uint64_t base_tick;    // host tick (ms) at the baseline
};

// The baseline taken when a run starts: now, at `cycles` (0, or where a stopped run goes on).
Pacing pace_start(std::uint64_t cycles = 0);

// The decision of one check made at host tick `now` with `cycles` spent, at `hz` (> 0):
// returns the milliseconds to sleep (0: none).  A lag of more than 50 ms moves the baseline to
// (cycles, now); a smaller lag is made up by running on without sleeping.
std::uint32_t pace_plan(Pacing& p, std::uint64_t cycles, std::uint64_t now, double hz);

// The check itself, called once cycles >= next_check: sets the next check 65536 cycles on and,
// unless the clock is unlimited (turbo), reads the tick and sleeps off any lead above 2 ms.
void pace_check(Pacing& p, std::uint64_t cycles);

}  // namespace virari
