// The statistics lines printed at the end of a run with --stats.
#pragma once

#include <cstdint>

#include "virari/loader/machine.h"

namespace virari {

// "[tuqrun] NAME: ZR-32, N instructions, C cycles = S s at F MHz; host H s[ (turbo)]"
void print_zr32_stats(const Machine& m, std::uint64_t start_tick);

// "[tuqrun] NAME: TUQ-VM32, N instructions, host H s"
void print_vm32_stats(const Machine& m, std::uint64_t start_tick);

}  // namespace virari
