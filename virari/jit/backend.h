// The backend of this build's host CPU: its encoder (emitter.h: named host instructions on the
// x86-64 register names and conditions every front end uses), its calling convention (abi.h)
// and its shared routines (routines.h).  The front ends and the translator core include this and
// nothing of a backend's own, so that they run unchanged on either.
#pragma once

#if defined(__aarch64__)
#include "virari/jit/a64/abi.h"
#include "virari/jit/a64/emitter.h"
#include "virari/jit/a64/routines.h"
#else
#include "virari/jit/x64/abi.h"
#include "virari/jit/x64/emitter.h"
#include "virari/jit/x64/routines.h"
#endif
