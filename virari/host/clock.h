// The host clock: a monotonic millisecond tick and a millisecond sleep.
#pragma once

#include <cstdint>

namespace virari::host {

// Milliseconds since a fixed origin; never fails, never goes backwards.
std::uint64_t tick_ms();

// Suspends the whole runner for about `ms` milliseconds (callers pass a count above 0).
void sleep_ms(std::uint32_t ms);

}  // namespace virari::host
