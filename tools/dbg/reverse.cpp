// Reverse execution in a replay: the guest is taken back by restoring the nearest snapshot
// before the moment wanted and re-executing from it, quietly, its calls served from the log.
#include <algorithm>
#include <cstdio>

#include "tools/dbg/gate.h"
#include "tools/dbg/session.h"

namespace virari::dbg {

// The snapshot to re-execute from to reach the moment `icount` instructions had run.
std::size_t Session::snapshot_before(std::int64_t icount) const {
    std::size_t i = snapshots.size();
    while (i > 1 && snapshots[i - 1].m.icount > icount) --i;
    return i - 1;
}

void Session::refresh_watches() {
    for (Breakpoint& b : points)
        if (b.kind == Breakpoint::Watch) b.old = bytes(b.addr, b.length);
}

// Re-executes, quietly, to the moment `icount` instructions had run.
void Session::travel_to(std::int64_t icount) {
    restore(snapshots[snapshot_before(icount)]);
    gate.quiet = true;
    if (m.icount < icount) advance(icount, {}, true);
    gate.quiet = false;
    refresh_watches();
}

bool Session::can_reverse() {
    if (!opt.replaying) {
        std::printf("Reverse execution needs a replay (--replay LOG).\n");
        return false;
    }
    if (state == State::NotStarted || snapshots.empty()) {
        std::printf("The program is not being run.\n");
        return false;
    }
    return true;
}

void Session::reverse_stepi(std::uint64_t n) {
    if (!can_reverse()) return;
    const std::int64_t target =
        m.icount - std::int64_t(std::min<std::uint64_t>(n, std::uint64_t(m.icount)));
    travel_to(target);
    if (target == 0) std::printf("\nNo more reverse-execution history.\n");
    show_stop();
}

// The breakpoints at the pc whose condition holds there (or cannot be read): what a reverse
// run may stop at, once it knows the crossings that come later in time.
std::vector<Session::Held> Session::conditions_holding() const {
    std::vector<Held> held;
    for (const Breakpoint& b : points) {
        if (b.kind != Breakpoint::Break || !b.enabled || b.addr != m.pc) continue;
        u32 holds = 1;
        std::string err;
        const bool tested = b.condition.empty() || eval(b.condition, holds, err);
        if (!tested || holds) held.push_back({b.number, tested});
    }
    return held;
}

// Whether a reverse run stops at a crossing met going back; the first breakpoint that stops in
// `number`.  A crossing counts as one going forward does: a hit, and one crossing fewer to
// ignore (gdb uses ignore counts up in either direction); the front end has its say.
bool Session::reverse_stops(const std::vector<Held>& held, int& number) {
    bool stop = false;
    for (const Held& h : held) {
        const auto b = std::find_if(points.begin(), points.end(),
                                    [&](const Breakpoint& p) { return p.number == h.number; });
        if (b == points.end()) continue;
        ++b->hits;
        if (h.tested && b->ignore > 0) {
            --b->ignore;
            continue;
        }
        if (h.tested && front_end_stop && !front_end_stop(*b, true)) continue;
        if (!stop) number = h.number;
        stop = true;
    }
    return stop;
}

// Back to the last time a breakpoint stopped the guest before now, as a forward run would have
// stopped there (conditions, crossings to ignore).  Each stretch between two snapshots is
// searched, the latest first, by running it again with the breakpoints as stops; its crossings
// are then weighed from the latest back.
void Session::reverse_continue() {
    if (!can_reverse()) return;
    const std::int64_t now = m.icount;
    std::vector<u32> stops = break_addresses();
    std::sort(stops.begin(), stops.end());
    stops.erase(std::unique(stops.begin(), stops.end()), stops.end());
    std::int64_t end = now;
    std::int64_t found = -1;
    int number = 0;
    gate.quiet = true;
    for (std::size_t i = snapshot_before(now - 1) + 1; i-- > 0 && found < 0;) {
        restore(snapshots[i]);
        const std::int64_t start = m.icount;
        std::vector<std::pair<std::int64_t, std::vector<Held>>> met;
        const auto look = [&] {
            std::vector<Held> held = conditions_holding();
            if (!held.empty()) met.push_back({m.icount, std::move(held)});
        };
        RunControl here{};
        here.stops = stops.data();
        here.stop_count = u32(stops.size());
        if (start < end && stop_listed(here, m.pc)) look();
        while (m.icount < end && advance(end, stops, true) == STOPPED_AT)
            if (m.icount < end) look();
        for (std::size_t k = met.size(); k-- > 0 && found < 0;)
            if (reverse_stops(met[k].second, number)) found = met[k].first;
        end = start;
    }
    gate.quiet = false;
    travel_to(std::max<std::int64_t>(found, 0));
    const auto b = std::find_if(points.begin(), points.end(),
                                [&](const Breakpoint& p) { return p.number == number; });
    if (found >= 0 && b != points.end()) {
        announce_breakpoint(*b);
        if (b->temporary) points.erase(b);
    } else {
        std::printf("\nNo more reverse-execution history.\n");
    }
    show_stop();
}

}  // namespace virari::dbg
