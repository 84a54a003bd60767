// The second build of each engine (see vm32_switch.cpp); the ZR-32 loop has its own, run_zr32_switch.
#pragma once

#include <cstdint>

#include "virari/core/machine.h"

namespace virari {

int run_vm32_switch(Machine* m);

}  // namespace virari
