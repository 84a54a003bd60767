/*
 * Formats the closing statistics line of a run on stderr, choosing the form by target; both forms
 * share the host-time calculation.
 */
#include "virari/loader/stats.h"

#include <cstdio>

#include "virari/core/printable.h"
#include "virari/core/settings.h"
#include "virari/host/clock.h"

namespace virari {

// Ticks are milliseconds: a difference of 2500 gives 2.5. The signed cast turns a clock reading
// below the start into a small negative time, not a huge one.
static double host_seconds(std::uint64_t start_tick) {
    return double(std::int64_t(host::tick_ms() - start_tick)) / 1000.0;
}

static void print_zr32_stats(const Machine& m, std::uint64_t start_tick) {
    // Zero, negative and NaN clocks all count as turbo and use the rated clock, so the division
    // has a positive divisor. At 10 MHz, 25,000,000 cycles give 2.500 s.
    const bool turbo = !(clock_hz > 0.0);
    const double hz = turbo ? RATED_CLOCK_HZ : clock_hz;
    std::fprintf(stderr,
                 "[tuqrun] %s: ZR-32, %lld instructions, %llu cycles = %.3f s at %.1f MHz; host "
                 "%.3f s%s\n",
                 printable(m.name).c_str(), static_cast<long long>(m.icount),
                 static_cast<unsigned long long>(m.cycles), double(m.cycles) / hz, hz / 1000000.0,
                 host_seconds(start_tick), turbo ? " (turbo)" : "");
}

static void print_vm32_stats(const Machine& m, std::uint64_t start_tick) {
    std::fprintf(stderr, "[tuqrun] %s: TUQ-VM32, %lld instructions, host %.3f s\n",
                 printable(m.name).c_str(), static_cast<long long>(m.icount),
                 host_seconds(start_tick));
}

void print_run_stats(const Machine& m, std::uint64_t start_tick) {
    if (m.target == TARGET_ZR32)
        print_zr32_stats(m, start_tick);
    else
        print_vm32_stats(m, start_tick);
}

}  // namespace virari
