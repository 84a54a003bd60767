/*
 * Runs a guest program one instruction at a time and charges what each one costs to a profile.
 * Both run loops copy the machine's registers into a local state, test the limits and pass that
 * state to a counted step until the run ends. The counted step classifies the instruction, lets
 * the stepper execute it, charges the change in the counters and then moves the profile's call
 * stack. The local state runs ahead of the Machine record, so a loop that stops by itself writes
 * it back first.
 */
#include "virari/profile/run.h"

#include "virari/core/fault.h"
#include "virari/core/limits.h"
#include "virari/isa/vm32_isa.h"
#include "virari/isa/zr32_isa.h"
#include "virari/profile/collector.h"
#include "virari/vm32/step.h"
#include "virari/zr32/pacing.h"
#include "virari/zr32/step.h"

namespace virari::profile {

namespace {

using u32 = std::uint32_t;

// No translated code to keep in step with the guest's writes.
void wrote_nothing(void*, u32, std::uint64_t) {}
void called_nothing(void*) {}

enum class Transfer { NONE, CALL, RETURN };

Transfer zr32_transfer(const Machine& m, u32 pc) {
    if (!guest_ok(m, pc, 4)) return Transfer::NONE;  // the step faults: nothing moves
    switch (isa::zr32_opcode(load_u32(m.mem + pc))) {
        case isa::ZR32_CALL: return Transfer::CALL;
        case isa::ZR32_RET:
        case isa::ZR32_LEAVE: return Transfer::RETURN;
        default: return Transfer::NONE;
    }
}

Transfer vm32_transfer(const Machine& m, u32 pc) {
    // One byte is enough: the opcode is the single byte at pc, where zr32 loads a 4-byte word.
    if (!guest_ok(m, pc, 1)) return Transfer::NONE;
    switch (m.mem[pc]) {
        case isa::VM32_CALL:
        case isa::VM32_CALLI: return Transfer::CALL;
        case isa::VM32_LEAVE: return Transfer::RETURN;
        default: return Transfer::NONE;
    }
}

// After an instruction that completed: the call or return it made, if any.
void follow(Profile& p, Transfer transfer, u32 pc, u32 next_pc) {
    if (transfer == Transfer::CALL)
        call(p, pc, next_pc);
    else if (transfer == Transfer::RETURN)
        return_from(p);
}

}  // namespace

Zr32Stepped step_zr32_counted(Profile& p, Machine& m, Zr32State& s, Pacing& pacing,
                              const Zr32WriteHook& hook, int& status) {
    const u32 pc = s.pc;
    const std::int64_t icount = s.icount;
    const std::uint64_t cycles = s.cycles;
    // Decoded before the step, which moves s.pc and may overwrite the instruction's own bytes.
    const Transfer transfer = zr32_transfer(m, pc);
    p.current_pc = pc;
    if (zr32_step(m, s, pacing, hook, status) == Zr32Stepped::END) {
        // The record holds the end's counts (a fault's included).
        count(p, pc, std::uint64_t(m.icount - icount), m.cycles - cycles);
        return Zr32Stepped::END;
    }
    // Counted before follow moves the stack, so a call is charged to the caller's frame and a
    // return to the frame it leaves. An icount going from 41 to 42 charges 1.
    count(p, pc, std::uint64_t(s.icount - icount), s.cycles - cycles);
    follow(p, transfer, pc, s.pc);
    return Zr32Stepped::NEXT;
}

Vm32Stepped step_vm32_counted(Profile& p, Machine& m, Vm32Registers& r, const Vm32WriteHook& hook,
                              int& status) {
    const u32 pc = r.pc;
    const std::int64_t icount = r.icount;
    const Transfer transfer = vm32_transfer(m, pc);
    p.current_pc = pc;
    // A call or return that ends the run is counted, but does not move the stack.
    if (vm32_step(m, r, hook, status) == Vm32Stepped::END) {
        count(p, pc, std::uint64_t(m.icount - icount), 0);
        return Vm32Stepped::END;
    }
    count(p, pc, std::uint64_t(r.icount - icount), 0);
    follow(p, transfer, pc, r.pc);
    return Vm32Stepped::NEXT;
}

int run_zr32_profiled(Machine* m) {
    // `active` must point to a profile before the run starts.
    Profile& p = *active;
    enter_run(p, *m);
    Zr32State s = zr32_state(*m);
    Pacing pacing = pace_start(m->cycles);
    const Zr32WriteHook hook{wrote_nothing, called_nothing, nullptr};
    int status = 0;
    for (;;) {
        const u32 pc = s.pc;
        // Instructions start at multiples of 4: 0x1002 & 3 is 2 and faults, 0x1004 & 3 is 0 and
        // runs.
        if (pc & 3u) {  // as the engines' loops check it, before the fetch: nothing ran
            zr32_write_back(*m, s);
            status = report_fault(*m, FAULT_MISALIGNED, pc, pc);
            break;
        }
        // limit_reached is asked only once icount gets to limit_icount; when it answers false the
        // run goes on.
        if (s.icount >= m->limit_icount && limit_reached(*m, s.icount)) {
            zr32_write_back(*m, s);
            status = LIMIT_STATUS;
            break;
        }
        if (step_zr32_counted(p, *m, s, pacing, hook, status) == Zr32Stepped::END) break;
    }
    leave_run(p);
    return status;
}

int run_vm32_profiled(Machine* m) {
    Profile& p = *active;
    enter_run(p, *m);
    Vm32Registers r = vm32_registers(*m);
    const Vm32WriteHook hook{wrote_nothing, called_nothing, nullptr};
    int status = 0;
    // No alignment test here, as a one-byte opcode can start at any address.
    for (;;) {
        if (r.icount >= m->limit_icount && limit_reached(*m, r.icount)) {
            vm32_write_back(*m, r);
            status = LIMIT_STATUS;
            break;
        }
        if (step_vm32_counted(p, *m, r, hook, status) == Vm32Stepped::END) break;
    }
    leave_run(p);
    return status;
}

}  // namespace virari::profile
