// A plain TUQ-VM32 interpreter for the vm32 fuzz target to hold the real one to: each
// instruction as the machine's rules state it, one step after another, with no regard for
// speed.  It stops after the same instruction budget as the fuzzing build of the engine.
#pragma once

#include "virari/loader/machine.h"

namespace virari::fuzz {

int reference_vm32(Machine* m);

}  // namespace virari::fuzz
