// One instruction at a time, for the reference interpreters: each machine's instructions as
// plain code that works on the Machine record directly, written apart from the engines so that
// the fuzz targets hold the two to the same registers, counts, faults and memory.
#pragma once

#include <cstdint>

#include "virari/core/fault.h"
#include "virari/core/machine.h"

namespace virari::fuzz {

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

}  // namespace virari::fuzz
