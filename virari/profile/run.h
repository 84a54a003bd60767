// The profiled engines: each guest instruction through the machine's stepper (the
// interpreter's rules, one instruction at a time), counted in the active profile with the calls
// and returns that move its stack.  The stepper is the reference both engines are held to, so
// a profiled run gives the same status, output, counts and fault report as any other run, and
// the same profile whichever engine the build would otherwise choose.
#pragma once

#include "virari/core/machine.h"
#include "virari/profile/collector.h"
#include "virari/vm32/step.h"
#include "virari/zr32/step.h"

namespace virari::profile {

// Both run the guest in `m` to its end, as run_zr32/run (no stop request), feeding `active`.
int run_zr32_profiled(Machine* m);
int run_vm32_profiled(Machine* m);

// One instruction by the stepper, counted in `p` at its pc in the frame on top, with the call
// or return it made; the translated engines step this way where they step at all.
Zr32Stepped step_zr32_counted(Profile& p, Machine& m, Zr32State& s, Pacing& pacing,
                              const Zr32WriteHook& hook, int& status);
Vm32Stepped step_vm32_counted(Profile& p, Machine& m, Vm32Registers& r, const Vm32WriteHook& hook,
                              int& status);

}  // namespace virari::profile
