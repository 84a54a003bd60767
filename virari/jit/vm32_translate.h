// The TUQ-VM32 translator: runs a stack-machine guest by compiling its blocks into x86-64 code
// on first use.  Built where the ZR-32 translator is (x86-64 Linux, VIRARI_TRANSLATE); elsewhere
// the interpreter runs every guest.
#pragma once

#include "virari/core/machine.h"
#include "virari/jit/translate.h"

namespace virari {

#if VIRARI_HAS_TRANSLATOR
// Runs the guest in `m` exactly as run does (same status, output, fault report, memory and
// icount, and pc, sp, fp and acc in the record), with translated code where it can and the
// interpreter's rules one instruction at a time where it cannot.  Falls back to run whole when
// the host refuses the code cache.
int run_vm32_translated(Machine* m);
#endif

// The engine a TUQ-VM32 guest runs on in this build.
int run_vm32_engine(Machine* m);

}  // namespace virari
