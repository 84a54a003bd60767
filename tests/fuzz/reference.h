// Plain interpreters for the engine fuzz targets to hold the real ones to: each
// instruction as the machine's rules state it, one step after another, with no regard for
// speed.  They stop after the same instruction budget as the fuzzing builds of the engines.
#pragma once

#include "virari/core/machine.h"

namespace virari::fuzz {

int reference_vm32(Machine* m);
int reference_zr32(Machine* m);

}  // namespace virari::fuzz
