// The ZR-32 CPU: runs the guest in `m` from m->pc until HALT, an ending system call or a fault.
#pragma once

#include <cstdint>

#include "virari/loader/machine.h"

namespace virari {

// Returns r1 at HALT, the exit call's status, or 139 after a fault report.  Prints the ZR-32
// statistics line at every exit when show_stats is set; `start_tick` is its host-time origin.
int run_zr32(Machine* m, std::uint64_t start_tick);

}  // namespace virari
