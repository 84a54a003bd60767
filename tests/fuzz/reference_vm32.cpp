// The TUQ-VM32 reference: the debugger's plain one-instruction step, run in a loop that stops
// at the fuzzing builds' instruction budget.
#include "tests/fuzz/reference.h"
#include "tools/dbg/step.h"
#include "virari/core/fault.h"

namespace virari::fuzz {

int reference_vm32(Machine* m) {
    for (;;) {
        if (m->icount >= VIRARI_FUZZ_BUDGET) return 0;
        const dbg::StepResult r = dbg::step_vm32(*m);
        if (r.end == dbg::StepEnd::Faulted)
            return report_fault(*m, r.fault, r.fault_at, r.fault_pc);
        if (r.end != dbg::StepEnd::Ran) return r.status;
    }
}

}  // namespace virari::fuzz
