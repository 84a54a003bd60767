// ZR-32 one instruction at a time, by the interpreter's rules: the same checks in the same
// order, the same fault reports, the same counts and cycles, and the pacing check (with a
// fuzzing build's budget) after the same instructions.  The translator runs on it wherever it
// does not run translated code: the instructions it does not translate (SYS, BCOPY, BFILL,
// HALT, illegal ones) and those around a pacing check.
//
// The stepper works on registers the caller keeps (the translator keeps them at the head of its
// frame, where its code reads them) and gives them back to the record only where the
// interpreter would: at a fault, at the end of the run and before a system call.  It knows
// nothing of translated code: every guest byte it writes, and every system call that returns
// (whose own writes the call lists in Machine::call_writes), it reports through a hook.
#pragma once

#include <cstdint>

#include "virari/core/machine.h"
#include "virari/zr32/pacing.h"

namespace virari {

struct Zr32State {
    std::uint32_t r[16];  // r0 stays 0
    std::uint64_t cycles;
    std::int64_t icount;
    std::uint32_t pc;
    std::uint32_t brk;  // the record's, kept beside the registers for code that compares with it
};

struct Zr32WriteHook {
    // The guest bytes [addr, addr + bytes) were written (a store, a push, BCOPY, BFILL).
    void (*wrote)(void* context, std::uint32_t addr, std::uint64_t bytes);
    // A system call returned and the run goes on: the guest bytes it wrote are in
    // Machine::call_writes.
    void (*called)(void* context);
    void* context;
};

enum class Zr32Stepped { NEXT, END };

// The registers as the record holds them (r0 read as 0), and back.
Zr32State zr32_state(const Machine& m);
void zr32_write_back(Machine& m, const Zr32State& s);

// Executes the instruction at s.pc against m's memory, then makes the pacing check when the
// cycles reach pacing.next_check (never right after a system call).  END when the run ends
// there (HALT, a fault reported, the exit call, a fuzzing build's budget), with the status the
// interpreter would return in `status` and the registers written back to m.
Zr32Stepped zr32_step(Machine& m, Zr32State& s, Pacing& pacing, const Zr32WriteHook& hook,
                      int& status);

}  // namespace virari
