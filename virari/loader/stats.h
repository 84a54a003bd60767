// The statistics line printed at the end of every run with --stats, by the loader once the
// engine has returned (after any fault report the engine printed).
#pragma once

#include <cstdint>

#include "virari/core/machine.h"

namespace virari {

// By the run's target:
// "[tuqrun] NAME: ZR-32, N instructions, C cycles = S s at F MHz; host H s[ (turbo)]" or
// "[tuqrun] NAME: TUQ-VM32, N instructions, host H s"; `start_tick` is the host-time origin.
void print_run_stats(const Machine& m, std::uint64_t start_tick);

}  // namespace virari
