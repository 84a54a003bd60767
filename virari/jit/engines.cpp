// The engine each kind of guest runs on in this build: the translator where it is built in, else
// the interpreter.  A run with a stop request (m->control) is interpreted: the translated code
// does not honour one yet; so is every run under --interpret (interpret_only), children too.
// A profiled run (--profile, --coverage) runs on the translators too, which count blocks and
// derive the same profile (profile_counts.h); where there are none, or under --interpret, it
// goes one instruction at a time through the steppers, whose counts are the reference.
//
// Under a limit (limits.h) the translators watch Machine::limit_icount themselves; the
// interpreters are run under a stop request at that count instead, which their loops already
// honour exactly, and asked to go on from there until the run ends or a limit ends it.
#include "virari/jit/engines.h"

#include "virari/core/limits.h"
#include "virari/core/settings.h"
#include "virari/profile/collector.h"
#include "virari/profile/run.h"
#include "virari/vm32/vm32.h"
#include "virari/zr32/zr32.h"

namespace virari {

namespace {

int interpret_limited(Machine* m, int (*interpret)(Machine*)) {
    RunControl control{};
    control.keep_pace = 1;
    m->control = &control;
    int status = 0;
    for (;;) {
        control.stop_icount = m->limit_icount;
        status = interpret(m);
        if (control.stopped == RUN_ENDED) break;
        if (limit_reached(*m, m->icount)) {
            status = LIMIT_STATUS;
            break;
        }
    }
    m->control = nullptr;
    return status;
}

}  // namespace

int run_zr32_interpreted(Machine* m) {
    return limits_active() && !m->control ? interpret_limited(m, run_zr32) : run_zr32(m);
}

int run_vm32_interpreted(Machine* m) {
    return limits_active() && !m->control ? interpret_limited(m, run) : run(m);
}

int run_zr32_engine(Machine* m) {
#if VIRARI_HAS_TRANSLATOR
    if (!m->control && !interpret_only) return run_zr32_translated(m);
#endif
    if (profile::active && !m->control) return profile::run_zr32_profiled(m);
    return run_zr32_interpreted(m);
}

int run_vm32_engine(Machine* m) {
#if VIRARI_HAS_TRANSLATOR
    if (!m->control && !interpret_only) return run_vm32_translated(m);
#endif
    if (profile::active && !m->control) return profile::run_vm32_profiled(m);
    return run_vm32_interpreted(m);
}

}  // namespace virari
