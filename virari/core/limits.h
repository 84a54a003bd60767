// The run's limits, --max-instructions and --timeout: one budget of guest instructions and one
// deadline for the whole run, the children it spawns included.
//
// Engines pay for them only when one is given (limits_active()).  They then run up to the count
// in Machine::limit_icount, an instruction boundary, and ask limit_reached() there whether the
// run ends or how far it may go next.  While a deadline is set, that is never more than a slice
// of instructions on, so that the clock is read often enough without being read per block.
// The system-call gate brings limit_icount down to the count itself after a call that used up
// the budget or outlived the deadline (a spawned child, a sleep, a wait for input), so that no
// further instruction runs.
#pragma once

#include <cstdint>

#include "virari/core/machine.h"
#include "virari/core/settings.h"

namespace virari {

// The exit status of a run ended by a limit, as the timeout(1) command gives.
constexpr int LIMIT_STATUS = 124;

inline bool limits_active() {
    return max_instructions > 0 || timeout_seconds > 0.0;
}

// Starts the --timeout clock: called once, just before the top-level run.
void limits_start_clock();

// Forgets what earlier runs spent and that a limit ended one: for a process that runs one guest
// after another (the fuzz targets).
void limits_reset();

// The count of m's own instructions at which its engine must next call limit_reached(), for a
// run whose own count stands at `icount`: where the shared budget runs out, a slice on while a
// deadline is set, `icount` itself once the deadline has passed.
std::int64_t limit_next_check(const Machine& m, std::int64_t icount);

// A check at the boundary after m's own instruction `icount`: true when the run ends there on a
// limit.  The first run to end so prints the one line that says which limit; every run above it
// ends as well (limit_ended()).  Otherwise m.limit_icount is set to the next check.  An engine
// may look before m.limit_icount is reached: the budget is still met exactly, and a time
// slice's end only moves on.
bool limit_reached(Machine& m, std::int64_t icount);

// Whether a limit has ended the run: the current program's or a child's.
bool limit_ended();

// The budget is shared by the whole run: a child starts with the instructions of every program
// above it spent, and what it runs is spent for them.
void limits_child_starts(const Machine& parent);
void limits_child_ended(const Machine& parent);
void limits_run_ended(const Machine& m);

// After a system call made under a limit: a child that a limit ended ends this run too (end_run
// set, LIMIT_STATUS returned in `result`); otherwise m.limit_icount follows the budget a child
// spent and the time the call took.
void limits_after_call(Machine& m, int* end_run, std::int32_t& result);

// Milliseconds left before the deadline, for host calls that wait: -1 when no deadline is set
// (wait without bound), 0 once it has passed.
std::int64_t deadline_left_ms();

}  // namespace virari
