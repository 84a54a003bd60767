/*
 * Formats one-line run summaries to stderr from the machine record's counters and the host time
 * since the caller's start tick.
 */
#include "virari/zr32/stats.h"

#include <cstdio>

#include "virari/host/clock.h"
#include "virari/loader/settings.h"

namespace virari {

// The signed cast turns a start tick later than now into a small negative time, not a huge one.
static double host_seconds(std::uint64_t start_tick) {
    return double(std::int64_t(host::tick_ms() - start_tick)) / 1000.0;
}

void print_zr32_stats(const Machine& m, std::uint64_t start_tick) {
    const bool turbo = !(clock_hz > 0.0);
    // Turbo has no usable divisor, so guest seconds are reckoned at the rated clock; at 25 MHz,
    // 50,000,000 cycles print as 2.000 s.
    const double hz = turbo ? RATED_CLOCK_HZ : clock_hz;
    std::fprintf(stderr,
                 "[tuqrun] %s: ZR-32, %lld instructions, %llu cycles = %.3f s at %.1f MHz; host "
                 "%.3f s%s\n",
                 m.name, static_cast<long long>(m.icount),
                 static_cast<unsigned long long>(m.cycles), double(m.cycles) / hz, hz / 1000000.0,
                 host_seconds(start_tick), turbo ? " (turbo)" : "");
}

// Reports no cycles or guest seconds, so clock_hz plays no part.
void print_vm32_stats(const Machine& m, std::uint64_t start_tick) {
    std::fprintf(stderr, "[tuqrun] %s: TUQ-VM32, %lld instructions, host %.3f s\n", m.name,
                 static_cast<long long>(m.icount), host_seconds(start_tick));
}

}  // namespace virari
