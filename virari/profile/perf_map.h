// --perf-map: a line for perf ("START SIZE NAME", hexadecimal) for each block the translators
// make, naming the guest function and address it was made from, so that perf record/report on
// the runner shows the guest's functions instead of unknown addresses.  The same code space is
// used again after a flush; perf then finds the later name for an address after the earlier one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "virari/core/machine.h"

namespace virari::profile {

// Starts the file (empty) where the host has perf; false after a message when it cannot be
// written.  Nothing is written, and perf_map_on stays false, where the host has none.
bool perf_map_start();
extern bool perf_map_on;

// A block of host code [start, start + bytes) made from the guest code at `guest_pc` of m's
// program.
void perf_map_block(const Machine& m, std::uint32_t guest_pc, const void* start, std::size_t bytes);

}  // namespace virari::profile
