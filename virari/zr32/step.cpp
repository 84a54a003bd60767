#include "virari/zr32/step.h"

#include <cstring>

#include "virari/core/fault.h"
#include "virari/host/bytes.h"
#include "virari/isa/guest_arith.h"
#include "virari/isa/zr32_isa.h"
#include "virari/isa/zr32_semantics.h"
#include "virari/sys/syscall.h"

namespace virari {

namespace {

using u32 = std::uint32_t;

// The instruction being stepped: its fields, its operands formed from the registers as they
// stood before it, and what it leaves for the common end (its cost and the next pc).
struct Stepping {
    Machine& m;
    Zr32State& s;
    const Zr32WriteHook& hook;
    int& status;
    unsigned op, rd, rs2;
    bool is_long;
    u32 pc, imm, next_pc;
    u32 a, b;  // A = rs1, B = rs2 + imm
    std::uint64_t cost;
    u32 new_pc;
};

// Ends the run with a fault report; the pc stays on the faulting instruction.  Returns false,
// for the instruction's "did not complete".
bool fault(Machine& m, const Zr32State& s, int& status, const char* kind, u32 at) {
    zr32_write_back(m, s);
    status = report_fault(m, kind, at, s.pc);
    return false;
}
bool fault(Stepping& x, const char* kind, u32 at) {
    return fault(x.m, x.s, x.status, kind, at);
}

void set_rd(Stepping& x, u32 value) {
    if (x.rd != 0) x.s.r[x.rd] = value;
}

void wrote(const Stepping& x, u32 at, std::uint64_t bytes) {
    x.hook.wrote(x.hook.context, at, bytes);
}

// The push of CALL, ENTER and PUSH: the word at r13 - 4, which must lie at or above the break
// and inside memory; r13 moves only when it was stored.
bool push(Stepping& x, u32 value) {
    const u32 at = x.s.r[13] - 4;
    if (at < x.s.brk) return fault(x, FAULT_STACK, at);
    if (!guest_ok(x.m, at, 4)) return fault(x, FAULT_SEGV, at);
    store_u32(x.m.mem + at, value);
    x.s.r[13] = at;
    wrote(x, at, 4);
    return true;
}

bool step_alu(Stepping& x) {
    set_rd(x, isa::zr32_alu(x.op, x.a, x.b));
    return true;
}

bool step_divide(Stepping& x) {
    if (x.b == 0) return fault(x, FAULT_DIVIDE_ZR32, x.pc);
    switch (x.op) {
        case isa::ZR32_DIV: set_rd(x, arith::div_signed(x.a, x.b)); break;
        case isa::ZR32_REM: set_rd(x, arith::rem_signed(x.a, x.b)); break;
        case isa::ZR32_DIVU: set_rd(x, arith::div_unsigned(x.a, x.b)); break;
        default: set_rd(x, arith::rem_unsigned(x.a, x.b)); break;
    }
    return true;
}

bool step_load(Stepping& x) {
    const u32 at = x.a + x.b;
    const u32 n = x.op == isa::ZR32_LW ? 4 : x.op >= isa::ZR32_LH ? 2 : 1;
    if (!guest_ok(x.m, at, n)) return fault(x, FAULT_SEGV, at);
    const std::uint8_t* p = x.m.mem + at;
    switch (x.op) {
        case isa::ZR32_LB: set_rd(x, arith::sign_extend_byte(*p)); break;
        case isa::ZR32_LBU: set_rd(x, *p); break;
        case isa::ZR32_LH: set_rd(x, arith::sign_extend_half(load_u16(p))); break;
        case isa::ZR32_LHU: set_rd(x, load_u16(p)); break;
        default: set_rd(x, load_u32(p)); break;
    }
    return true;
}

bool step_store(Stepping& x) {
    const u32 at = x.a + x.b;
    const u32 n = x.op == isa::ZR32_SW ? 4 : x.op == isa::ZR32_SH ? 2 : 1;
    if (!guest_ok(x.m, at, n)) return fault(x, FAULT_SEGV, at);
    const u32 v = x.s.r[x.rd];
    std::uint8_t* p = x.m.mem + at;
    if (n == 1) *p = std::uint8_t(v);
    if (n == 2) store_u16(p, std::uint16_t(v));
    if (n == 4) store_u32(p, v);
    wrote(x, at, n);
    return true;
}

bool step_branch(Stepping& x) {
    if (x.rd >= unsigned(isa::ZR32_COND_COUNT)) return fault(x, FAULT_ILLEGAL, x.pc);
    if (isa::zr32_branch_taken(x.rd, x.a, x.s.r[x.rs2])) {
        x.new_pc = x.is_long ? x.imm : x.pc + (x.imm << 2);
        x.cost += 1;
    }
    return true;
}

bool step_call(Stepping& x) {
    if (!push(x, x.next_pc)) return false;
    x.new_pc = x.a + x.b;
    return true;
}

bool step_jump(Stepping& x) {
    x.new_pc = x.a + x.b;
    return true;
}

bool step_return(Stepping& x) {
    const u32 at = x.s.r[13];
    if (!guest_ok(x.m, at, 4)) return fault(x, FAULT_SEGV, at);
    x.new_pc = load_u32(x.m.mem + at);
    x.s.r[13] = at + 4 + x.b;
    return true;
}

// The push of r12 without its r13: a frame reaching below the break faults with the saved r12
// and the new r12 in place and r13 as it was.
bool step_enter(Stepping& x) {
    u32* r = x.s.r;
    const u32 saved = r[13];
    if (!push(x, r[12])) return false;
    r[12] = r[13];
    r[13] = saved;
    const u32 top = r[12] - x.b;
    if (top < x.s.brk || top < GUEST_BASE) return fault(x, FAULT_STACK, top);
    r[13] = top;
    return true;
}

bool step_leave(Stepping& x) {
    u32* r = x.s.r;
    const u32 frame = r[12];
    if (!guest_ok(x.m, frame, 8)) return fault(x, FAULT_SEGV, frame);
    r[12] = load_u32(x.m.mem + frame);
    x.new_pc = load_u32(x.m.mem + frame + 4);
    r[13] = frame + 8;
    return true;
}

bool step_push(Stepping& x) {
    return push(x, x.a + x.b);  // S formed from r13 as it was
}

bool step_pop(Stepping& x) {
    const u32 at = x.s.r[13];
    if (!guest_ok(x.m, at, 4)) return fault(x, FAULT_SEGV, at);
    x.s.r[13] = at + 4;
    set_rd(x, load_u32(x.m.mem + at));  // last, so POP r13 takes the popped word
    return true;
}

// BCOPY and BFILL: one started group of 4 bytes costs one cycle.
bool step_block(Stepping& x) {
    const u32 n = x.b, dst = x.s.r[x.rd];
    if (n != 0) {
        if (!guest_ok(x.m, dst, n)) return fault(x, FAULT_SEGV, dst);
        if (x.op == isa::ZR32_BCOPY) {
            if (!guest_ok(x.m, x.a, n)) return fault(x, FAULT_SEGV, x.a);
            host::copy_bytes(x.m.mem + dst, x.m.mem + x.a,
                             n);  // overlap copies the source as it was
        } else {
            host::fill_bytes(x.m.mem + dst, std::uint8_t(x.a), n);
        }
        wrote(x, dst, n);
    }
    x.cost += (std::uint64_t{n} + 3) / 4;
    return true;
}

// What the instruction does, by opcode; false when it faulted (and the run ends).
bool execute(Stepping& x) {
    switch (x.op) {
        case isa::ZR32_DIV:
        case isa::ZR32_REM:
        case isa::ZR32_DIVU:
        case isa::ZR32_REMU: return step_divide(x);
        case isa::ZR32_LB:
        case isa::ZR32_LBU:
        case isa::ZR32_LH:
        case isa::ZR32_LHU:
        case isa::ZR32_LW: return step_load(x);
        case isa::ZR32_SB:
        case isa::ZR32_SH:
        case isa::ZR32_SW: return step_store(x);
        case isa::ZR32_BR: return step_branch(x);
        case isa::ZR32_CALL: return step_call(x);
        case isa::ZR32_JMP: return step_jump(x);
        case isa::ZR32_RET: return step_return(x);
        case isa::ZR32_ENTER: return step_enter(x);
        case isa::ZR32_LEAVE: return step_leave(x);
        case isa::ZR32_PUSH: return step_push(x);
        case isa::ZR32_POP: return step_pop(x);
        case isa::ZR32_BCOPY:
        case isa::ZR32_BFILL: return step_block(x);
        case isa::ZR32_CPUID: set_rd(x, isa::ZR32_CPUID_VALUE); return true;
        case isa::ZR32_RDCYC: set_rd(x, u32(x.s.cycles)); return true;  // before this one
        case isa::ZR32_NOP: return true;
        case isa::ZR32_CLR: set_rd(x, 0); return true;
        default:
            if (x.op >= isa::ZR32_ADD && x.op <= isa::ZR32_SGEU) return step_alu(x);
            return fault(x, FAULT_ILLEGAL, x.pc);
    }
}

// SYS: its cost counted and the pc past it before the call, which sees the record whole; no
// pacing check follows a system call.
Zr32Stepped step_system_call(Stepping& x) {
    Zr32State& s = x.s;
    s.cycles += x.cost;
    s.pc = x.next_pc;
    zr32_write_back(x.m, s);
    const u32 args[5] = {s.r[1], s.r[2], s.r[3], s.r[4], s.r[5]};
    int end_run = 0;
    const std::int32_t value = syscall_(&x.m, args, 5, &end_run);
    s.brk = x.m.brk;
    if (end_run) {
        x.status = value;
        return Zr32Stepped::END;
    }
    s.r[1] = u32(value);
    x.hook.called(x.hook.context);
    return Zr32Stepped::NEXT;
}

Zr32Stepped end_run(Machine& m, const Zr32State& s) {
    zr32_write_back(m, s);
    return Zr32Stepped::END;
}

}  // namespace

Zr32State zr32_state(const Machine& m) {
    Zr32State s{};
    std::memcpy(s.r, m.regs, sizeof s.r);
    s.r[0] = 0;
    s.cycles = m.cycles;
    s.icount = m.icount;
    s.pc = m.pc;
    s.brk = m.brk;
    return s;
}

void zr32_write_back(Machine& m, const Zr32State& s) {
    std::memcpy(m.regs, s.r, sizeof m.regs);
    m.pc = s.pc;
    m.icount = s.icount;
    m.cycles = s.cycles;
}

Zr32Stepped zr32_step(Machine& m, Zr32State& s, Pacing& pacing, const Zr32WriteHook& hook,
                      int& status) {
    // A fetch that fails is not counted.
    const u32 pc = s.pc;
    if (!guest_ok(m, pc, 4)) {
        fault(m, s, status, FAULT_SEGV, pc);
        return Zr32Stepped::END;
    }
    const u32 word = load_u32(m.mem + pc);
    const bool is_long = isa::zr32_long(word);
    if (is_long && !guest_ok(m, pc, 8)) {
        fault(m, s, status, FAULT_SEGV, pc + 4);
        return Zr32Stepped::END;
    }
    ++s.icount;
    const unsigned op = isa::zr32_opcode(word), rs2 = isa::zr32_rs2(word);
    const u32 w = is_long ? 2 : 1;
    const u32 imm = is_long ? load_u32(m.mem + pc + 4) : isa::zr32_imm13(word);
    const u32 next_pc = pc + 4 * w;
    Stepping x{.m = m,
               .s = s,
               .hook = hook,
               .status = status,
               .op = op,
               .rd = isa::zr32_rd(word),
               .rs2 = rs2,
               .is_long = is_long,
               .pc = pc,
               .imm = imm,
               .next_pc = next_pc,
               .a = s.r[isa::zr32_rs1(word)],
               .b = s.r[rs2] + imm,
               .cost = w + isa::zr32_op(op).extra,
               .new_pc = next_pc};
    if (op == isa::ZR32_SYS) return step_system_call(x);
    if (op == isa::ZR32_HALT) {
        // Counted in both counters; the pc stays on the HALT.
        s.cycles += x.cost;
        status = std::int32_t(s.r[1]);
        return end_run(m, s);
    }
    if (!execute(x)) return Zr32Stepped::END;
    s.cycles += x.cost;
    s.pc = x.new_pc;
    if (s.cycles >= pacing.next_check) {
        pace_check(pacing, s.cycles);
#ifdef VIRARI_FUZZ_BUDGET
        // Fuzzing builds end a run after a budget of instructions, looked at with the pacing.
        if (s.icount >= VIRARI_FUZZ_BUDGET) {
            status = 0;
            return end_run(m, s);
        }
#endif
    }
    return Zr32Stepped::NEXT;
}

}  // namespace virari
