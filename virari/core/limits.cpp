#include "virari/core/limits.h"

#include <cstdio>

#include "virari/host/clock.h"

namespace virari {

namespace {

// Instructions between two reads of the clock while a deadline is set: about a millisecond of
// translated code, a few of interpreted code.  A paced ZR-32 guest runs at most about 2.6 ms
// of its clock in 65536 instructions.
constexpr std::int64_t SLICE = std::int64_t{1} << 20;
constexpr std::int64_t PACED_SLICE = std::int64_t{1} << 16;

std::uint64_t deadline_tick = 0;
// Instructions of the run that are not the current program's own: those of finished children
// and those of the programs above it, up to their spawn.
std::int64_t spent_elsewhere = 0;
bool ended = false;

bool deadline_passed() {
    return timeout_seconds > 0.0 && std::int64_t(host::tick_ms() - deadline_tick) >= 0;
}

// The current program's own count at which the shared budget runs out.
std::int64_t budget_end() {
    return max_instructions > 0 ? max_instructions - spent_elsewhere : INT64_MAX;
}

void report(const char* text) {
    std::fflush(stdout);
    std::fprintf(stderr, "virari: %s\n", text);
}

}  // namespace

void limits_start_clock() {
    if (timeout_seconds > 0.0)
        deadline_tick = host::tick_ms() + std::uint64_t(timeout_seconds * 1000.0 + 0.999);
}

void limits_reset() {
    spent_elsewhere = 0;
    ended = false;
    limits_start_clock();
}

std::int64_t limit_next_check(const Machine& m, std::int64_t icount) {
    std::int64_t next = budget_end();
    if (timeout_seconds > 0.0) {
        if (deadline_passed()) return icount;
        const bool paced = m.target == TARGET_ZR32 && clock_hz > 0.0;
        const std::int64_t slice_end = icount + (paced ? PACED_SLICE : SLICE);
        if (slice_end < next) next = slice_end;
    }
    return next;
}

bool limit_reached(Machine& m, std::int64_t icount) {
    if (ended) return true;
    char text[96];
    if (icount >= budget_end()) {
        std::snprintf(text, sizeof text, "instruction limit reached: %lld instructions",
                      static_cast<long long>(max_instructions));
    } else if (deadline_passed()) {
        std::snprintf(text, sizeof text, "time limit reached: %g s", timeout_seconds);
    } else {
        m.limit_icount = limit_next_check(m, icount);
        return false;
    }
    ended = true;
    report(text);
    return true;
}

bool limit_ended() {
    return ended;
}

void limits_child_starts(const Machine& parent) {
    spent_elsewhere += parent.icount;
}

void limits_child_ended(const Machine& parent) {
    spent_elsewhere -= parent.icount;
}

void limits_run_ended(const Machine& m) {
    spent_elsewhere += m.icount;
}

void limits_after_call(Machine& m, int* end_run, std::int32_t& result) {
    if (ended) {
        *end_run = 1;
        result = LIMIT_STATUS;
        return;
    }
    m.limit_icount = limit_next_check(m, m.icount);
    if (m.control) m.control->stop_icount = m.limit_icount;
}

std::int64_t deadline_left_ms() {
    if (!(timeout_seconds > 0.0)) return -1;
    const std::int64_t left = std::int64_t(deadline_tick - host::tick_ms());
    return left > 0 ? left : 0;
}

}  // namespace virari
