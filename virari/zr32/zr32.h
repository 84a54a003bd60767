// The ZR-32 CPU: runs the guest in `m` from m->pc until HALT, an ending system call or a fault.
#pragma once

#include <cstdint>

#include "virari/core/machine.h"

namespace virari {

// Returns r1 at HALT, the exit call's status, or 139 after a fault report; 0 when it stops at
// m->control's request (see RunControl), from where a call again goes on.  Keeps no state
// outside the record and its own locals, so child runs may nest inside a system call.  The
// caller prints the statistics line from the record.
int run_zr32(Machine* m);

// The same loop in its switch build (the portable one), whichever build run_zr32 is.
int run_zr32_switch(Machine* m);

}  // namespace virari
