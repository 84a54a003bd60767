// The TUQ-VM32 reference: the plain one-instruction step (step.h), run in a loop that stops
// at the fuzzing builds' instruction budget.
#include "tests/fuzz/reference.h"
#include "tests/fuzz/step.h"
#include "virari/core/fault.h"

namespace virari::fuzz {

int reference_vm32(Machine* m) {
    for (;;) {
        if (m->icount >= VIRARI_FUZZ_BUDGET) return 0;
        const StepResult r = step_vm32(*m);
        if (r.end == StepEnd::Faulted) return report_fault(*m, r.fault, r.fault_at, r.fault_pc);
        if (r.end != StepEnd::Ran) return r.status;
    }
}

}  // namespace virari::fuzz
