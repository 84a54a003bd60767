// One instruction at a time, for the debugger: each machine's instructions as plain code that
// works on the Machine record directly, so that the record is whole between any two steps.
// The engines run the same instructions far faster but show their state only at exits and
// system calls; the fuzz targets hold both to the same registers, counts, faults and memory.
#pragma once

#include <cstdint>

#include "virari/core/fault.h"
#include "virari/core/machine.h"

namespace virari::dbg {

enum class StepEnd {
    Ran,      // the instruction completed; the guest goes on
    Halted,   // HALT: the run ends with `status`
    Exited,   // a system call ended the run with `status`
    Faulted,  // the instruction faulted: `fault`, `fault_at` and `fault_pc` make the report
};

struct StepResult {
    StepEnd end = StepEnd::Ran;
    int status = 0;
    const char* fault = nullptr;
    std::uint32_t fault_at = 0, fault_pc = 0;
    bool syscall = false;  // the instruction was SYS (ZR-32 makes no pacing check after it)
};

// Executes the instruction at m.pc, with the system call (if it is one) through syscall_.  A
// fault is returned, not reported: the caller prints it with report_fault.
StepResult step_zr32(Machine& m);
StepResult step_vm32(Machine& m);

inline StepResult step(Machine& m) {
    return m.target == TARGET_ZR32 ? step_zr32(m) : step_vm32(m);
}

}  // namespace virari::dbg
