// The ZR-32 translator: runs a guest by compiling its blocks into x86-64 code on first use.
// Built only for x86-64 Linux hosts when configured with VIRARI_TRANSLATE; elsewhere the
// interpreter runs every guest.
#pragma once

#include <cstdint>

#include "virari/core/machine.h"

#if defined(VIRARI_TRANSLATE) && defined(__x86_64__) && defined(__linux__)
#define VIRARI_HAS_TRANSLATOR 1
#else
#define VIRARI_HAS_TRANSLATOR 0
#endif

namespace virari {

#if VIRARI_HAS_TRANSLATOR
// Runs the guest in `m` exactly as run_zr32 does (same status, output, fault report, registers
// and counters in the record), with translated code where it can and the interpreter's rules
// one instruction at a time where it cannot.  Falls back to run_zr32 whole when the host
// refuses the code cache.
int run_zr32_translated(Machine* m);
#endif

// The engine a ZR-32 guest runs on in this build.
int run_zr32_engine(Machine* m);

}  // namespace virari
