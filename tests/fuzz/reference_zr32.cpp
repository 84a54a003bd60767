// The ZR-32 reference: the plain one-instruction step (step.h), run in a loop with the pacing
// checks at which the fuzzing builds look at their instruction budget.
#include "tests/fuzz/reference.h"
#include "tests/fuzz/step.h"
#include "virari/core/fault.h"

namespace virari::fuzz {

int reference_zr32(Machine* m) {
    std::uint64_t next_check = 65536;
    for (;;) {
        const StepResult r = step_zr32(*m);
        if (r.end == StepEnd::Faulted) return report_fault(*m, r.fault, r.fault_at, r.fault_pc);
        if (r.end != StepEnd::Ran) return r.status;
        if (!r.syscall && m->cycles >= next_check) {  // no check right after SYS
            next_check = m->cycles + 65536;
            if (m->icount >= VIRARI_FUZZ_BUDGET) return 0;
        }
    }
}

}  // namespace virari::fuzz
