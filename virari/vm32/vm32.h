// The TUQ-VM32 stack machine: runs the guest in `m` from m->pc.
#pragma once

#include "virari/core/machine.h"

namespace virari {

// Returns acc (as signed) at HALT, the exit call's status, or 139 after a fault report; 0 when
// it stops at m->control's request (see RunControl), from where a call again goes on.  Keeps
// no state outside the record and its own locals, so child runs may nest inside a system call.
// The caller prints the statistics line from the record.
int run(Machine* m);

// The same interpreter in its switch build (the portable one), whichever build run is.
int run_vm32_switch(Machine* m);

}  // namespace virari
