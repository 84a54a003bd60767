// The engine each kind of guest runs on in this build, and whether the build has translators.
//
// The translators compile guest blocks into host code on first use, where a backend for the
// host CPU exists and the build asks for them (VIRARI_TRANSLATE); elsewhere the interpreters run
// every guest.
#pragma once

#include "virari/core/machine.h"

#if defined(VIRARI_TRANSLATE) &&                                         \
    ((defined(__x86_64__) && (defined(__linux__) || defined(_WIN32))) || \
     (defined(__aarch64__) && defined(__linux__)))
#define VIRARI_HAS_TRANSLATOR 1
#else
#define VIRARI_HAS_TRANSLATOR 0
#endif

namespace virari {

#if VIRARI_HAS_TRANSLATOR
// Run the guest in `m` exactly as the interpreters do (same status, output, fault report,
// registers, memory and counters in the record), with translated code where they can and the
// interpreter's rules one instruction at a time where they cannot.  Each falls back to its
// interpreter whole when the host refuses the code space.
int run_zr32_translated(Machine* m);
int run_vm32_translated(Machine* m);
#endif

// The interpreters, under --max-instructions and --timeout when they are given (limits.h).
int run_zr32_interpreted(Machine* m);
int run_vm32_interpreted(Machine* m);

// The engine a ZR-32 or a TUQ-VM32 guest runs on in this build.
int run_zr32_engine(Machine* m);
int run_vm32_engine(Machine* m);

}  // namespace virari
