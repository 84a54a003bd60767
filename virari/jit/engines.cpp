// The engine each kind of guest runs on in this build: the translator where it is built in, else
// the interpreter.  A run with a stop request (m->control) is interpreted: the translated code
// does not honour one yet; so is every run under --interpret (interpret_only), children too.
// A profiled run (--profile, --coverage) goes one instruction at a time through the steppers,
// whose counts are the reference, on every build and host alike.
#include "virari/jit/engines.h"

#include "virari/core/settings.h"
#include "virari/profile/collector.h"
#include "virari/profile/run.h"
#include "virari/vm32/vm32.h"
#include "virari/zr32/zr32.h"

namespace virari {

int run_zr32_engine(Machine* m) {
    if (profile::active && !m->control) return profile::run_zr32_profiled(m);
#if VIRARI_HAS_TRANSLATOR
    if (!m->control && !interpret_only) return run_zr32_translated(m);
#endif
    return run_zr32(m);
}

int run_vm32_engine(Machine* m) {
    if (profile::active && !m->control) return profile::run_vm32_profiled(m);
#if VIRARI_HAS_TRANSLATOR
    if (!m->control && !interpret_only) return run_vm32_translated(m);
#endif
    return run(m);
}

}  // namespace virari
