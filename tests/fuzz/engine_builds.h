// The second build of each engine (see zr32_switch.cpp and vm32_switch.cpp).
#pragma once

#include <cstdint>

#include "virari/core/machine.h"

namespace virari {

int run_zr32_switch(Machine* m);
int run_vm32_switch(Machine* m);

}  // namespace virari
