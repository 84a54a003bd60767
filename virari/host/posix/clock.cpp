#include "virari/host/clock.h"

#include <cerrno>
#include <ctime>

namespace virari::host {

std::uint64_t tick_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::uint64_t(ts.tv_sec) * 1000u + std::uint64_t(ts.tv_nsec) / 1000000u;
}

void sleep_ms(std::uint32_t ms) {
    timespec req{};
    req.tv_sec = time_t(ms / 1000u);
    req.tv_nsec = long(ms % 1000u) * 1000000L;
    // Sleep the whole count even when a signal interrupts us.
    while (nanosleep(&req, &req) != 0 && errno == EINTR) {
    }
}

}  // namespace virari::host
