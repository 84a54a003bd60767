// TUQ-VM32 one instruction at a time, by the interpreter's rules: the same checks in the same
// order, the same fault reports, the same count.  The translator runs on it wherever it does
// not run translated code (the first instructions of a run, instructions it does not translate,
// a block whose guard fails, an access that may fault).
//
// The stepper works on registers the caller keeps (the translator keeps them where its code
// reads them) and gives them back to the record only where the interpreter would: at a fault,
// at HALT and before a system call.  It knows nothing of translated code: every guest byte it
// writes (those a system call lists as written included), and every system call (which may
// move the break), it reports through a hook.
#pragma once

#include <cstdint>

#include "virari/core/machine.h"

namespace virari {

struct Vm32Registers {
    std::int64_t icount;
    std::uint32_t pc;
    std::uint32_t sp;
    std::uint32_t fp;
    std::uint32_t acc;
};

struct Vm32WriteHook {
    // The guest bytes [addr, addr + bytes) were written (a push, a store, BCOPY, a system call).
    void (*wrote)(void* context, std::uint32_t addr, std::uint64_t bytes);
    // A system call returned and the run goes on: the break may have moved.  The bytes it wrote
    // follow through `wrote`.
    void (*called)(void* context);
    void* context;
};

enum class Vm32Stepped { NEXT, END };

// The registers as the record holds them, and back.
Vm32Registers vm32_registers(const Machine& m);
void vm32_write_back(Machine& m, const Vm32Registers& r);

// Executes the instruction at r.pc against m's memory and break.  END when the run ends there
// (HALT, a fault reported, the exit call, a fuzzing build's budget), with the status the
// interpreter would return in `status` and the registers written back to m.
Vm32Stepped vm32_step(Machine& m, Vm32Registers& r, const Vm32WriteHook& hook, int& status);

}  // namespace virari
