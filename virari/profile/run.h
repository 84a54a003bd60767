// The profiled engines: each guest instruction through the machine's stepper (the
// interpreter's rules, one instruction at a time), counted in the active profile with the calls
// and returns that move its stack.  The stepper is the reference both engines are held to, so
// a profiled run gives the same status, output, counts and fault report as any other run, and
// the same profile whichever engine the build would otherwise choose.
#pragma once

#include "virari/core/machine.h"

namespace virari::profile {

// Both run the guest in `m` to its end, as run_zr32/run (no stop request), feeding `active`.
int run_zr32_profiled(Machine* m);
int run_vm32_profiled(Machine* m);

}  // namespace virari::profile
