#include "virari/vm32/step.h"

#include "virari/core/fault.h"
#include "virari/host/bytes.h"
#include "virari/isa/guest_arith.h"
#include "virari/isa/vm32_isa.h"
#include "virari/isa/vm32_semantics.h"
#include "virari/sys/syscall.h"

namespace virari {

namespace {

using u32 = std::uint32_t;

// One instruction's context.  Every primitive below returns false once the run has ended (its
// fault reported, the registers written back, `status` set).
struct Step {
    Machine& m;
    Vm32Registers& r;
    const Vm32WriteHook& hook;
    int& status;
};

bool fault(Step& s, const char* kind, u32 at, u32 pc) {
    vm32_write_back(s.m, s.r);
    s.status = report_fault(s.m, kind, at, pc);
    return false;
}

bool check(Step& s, u32 a, std::uint64_t n) {
    return guest_ok(s.m, a, n) || fault(s, FAULT_SEGV, a, s.r.pc);
}

void wrote(Step& s, u32 a, std::uint64_t n) {
    s.hook.wrote(s.hook.context, a, n);
}

// A slot may be popped when it lies inside memory; the break is not consulted.
bool pop(Step& s, u32& v) {
    if (!guest_ok(s.m, s.r.sp, 4)) return fault(s, FAULT_SEGV, s.r.sp, s.r.pc);
    v = load_u32(s.m.mem + s.r.sp);
    s.r.sp += 4;  // wraps
    return true;
}

// A push tests the new slot against the break first, then against memory.
bool push(Step& s, u32 v) {
    s.r.sp -= 4;  // wraps
    if (s.r.sp < s.m.brk) return fault(s, FAULT_STACK, s.r.sp, s.r.pc);
    if (!guest_ok(s.m, s.r.sp, 4)) return fault(s, FAULT_SEGV, s.r.sp, s.r.pc);
    store_u32(s.m.mem + s.r.sp, v);
    wrote(s, s.r.sp, 4);
    return true;
}

bool load(Step& s, u32 width) {
    u32 a = 0;
    if (!pop(s, a) || !check(s, a, width)) return false;
    const std::uint8_t* at = s.m.mem + a;
    return push(s, width == 1 ? arith::sign_extend_byte(*at) : load_u32(at));
}

bool store(Step& s, u32 width) {
    u32 v = 0, a = 0;
    if (!pop(s, v) || !pop(s, a) || !check(s, a, width)) return false;
    if (width == 1)
        s.m.mem[a] = std::uint8_t(v);
    else
        store_u32(s.m.mem + a, v);
    wrote(s, a, width);
    return push(s, v);  // all 32 bits stay on the stack
}

bool swap(Step& s) {
    u32 a = 0, b = 0;
    return pop(s, b) && pop(s, a) && push(s, b) && push(s, a);
}

bool replace_top(Step& s, u32 op) {
    u32 v = 0;
    return pop(s, v) && push(s, isa::vm32_unary(op, v));
}

bool binary(Step& s, u32 op, u32 pc0) {
    u32 a = 0, b = 0;
    if (!pop(s, b) || !pop(s, a)) return false;
    if (isa::vm32_divides(op) && b == 0) return fault(s, FAULT_DIVIDE_VM32, pc0, s.r.pc);
    return push(s, isa::vm32_binary(op, a, b));
}

bool branch(Step& s, bool on_zero, u32 k) {
    u32 v = 0;
    if (!pop(s, v)) return false;
    if ((v == 0) == on_zero) s.r.pc = k;
    return true;
}

bool call_indirect(Step& s) {
    u32 a = 0;
    if (!pop(s, a) || !push(s, s.r.pc)) return false;
    s.r.pc = a;
    return true;
}

// Only the break and the first page bound the reservation; its bytes are not tested against
// the end of memory.
bool enter(Step& s, u32 k) {
    if (!push(s, s.r.fp)) return false;
    s.r.fp = s.r.sp;
    s.r.sp -= k;  // wraps; a negative k moves sp up
    if (s.r.sp < s.m.brk || s.r.sp < GUEST_BASE) return fault(s, FAULT_STACK, s.r.sp, s.r.pc);
    return true;
}

// pc still names the LEAVE (it does not advance), so a fault of either pop names it.
bool leave(Step& s) {
    u32 a = 0;
    s.r.sp = s.r.fp;
    if (!pop(s, s.r.fp) || !pop(s, a)) return false;
    s.r.pc = a;
    return true;
}

// The top is the last argument, the deepest word the call number.
bool system_call(Step& s, u32 n, u32 pc0) {
    if (n == 0 || n > isa::VM32_MAX_SYSCALL_ARGS) return fault(s, FAULT_BAD_SYSCALL, pc0, s.r.pc);
    u32 args[isa::VM32_MAX_SYSCALL_ARGS];
    for (u32 i = n; i-- > 0;)
        if (!pop(s, args[i])) return false;
    vm32_write_back(s.m, s.r);
    int end_run = 0;
    const std::int32_t result = syscall_(&s.m, args, int(n), &end_run);
    if (end_run) {
        s.status = result;
        return false;
    }
    s.hook.called(s.hook.context);
    const CallWrites& written = s.m.call_writes;
    for (u32 i = 0; i < written.count; ++i) wrote(s, written.spans[i].addr, written.spans[i].len);
    return push(s, u32(result));
}

bool block_copy(Step& s, u32 k) {
    u32 a = 0, b = 0;  // b the source, a the destination
    if (!pop(s, b) || !pop(s, a)) return false;
    if (k != 0) {
        if (!check(s, a, k) || !check(s, b, k)) return false;
        host::copy_bytes(s.m.mem + a, s.m.mem + b, k);  // overlapping ranges copy as if buffered
        wrote(s, a, k);
    }
    return push(s, a);
}

// The instruction at pc0 (opcode op, operand k), pc already advanced past it but for LEAVE.
bool execute(Step& s, u32 op, u32 k, u32 pc0) {
    Vm32Registers& r = s.r;
    u32 v = 0;
    switch (op) {
        case isa::VM32_PUSH: return push(s, k);
        case isa::VM32_LEA: return push(s, r.fp + k);  // wraps
        case isa::VM32_LOADB: return load(s, 1);
        case isa::VM32_LOADW: return load(s, 4);
        case isa::VM32_STOREB: return store(s, 1);
        case isa::VM32_STOREW: return store(s, 4);
        case isa::VM32_DUP: return pop(s, v) && push(s, v) && push(s, v);
        case isa::VM32_DROP: return pop(s, v);
        case isa::VM32_SWAP: return swap(s);
        case isa::VM32_SXB:
        case isa::VM32_NEG:
        case isa::VM32_LNOT:
        case isa::VM32_NOT: return replace_top(s, op);
        case isa::VM32_JMP: r.pc = k; return true;
        case isa::VM32_JZ: return branch(s, true, k);
        case isa::VM32_JNZ: return branch(s, false, k);
        case isa::VM32_CALL:
            if (!push(s, r.pc)) return false;
            r.pc = k;
            return true;
        case isa::VM32_CALLI: return call_indirect(s);
        case isa::VM32_ENTER: return enter(s, k);
        case isa::VM32_LEAVE: return leave(s);
        case isa::VM32_ADJ: r.sp += 4 * k; return true;  // wraps; no test of any kind
        case isa::VM32_PUSHACC: return push(s, r.acc);
        case isa::VM32_POPACC: return pop(s, r.acc);
        case isa::VM32_SYS: return system_call(s, k, pc0);
        case isa::VM32_BCOPY: return block_copy(s, k);
        default: return binary(s, op, pc0);  // the two-operand group
    }
}

}  // namespace

Vm32Registers vm32_registers(const Machine& m) {
    return Vm32Registers{m.icount, m.pc, m.sp, m.fp, m.acc};
}

void vm32_write_back(Machine& m, const Vm32Registers& r) {
    m.pc = r.pc;
    m.sp = r.sp;
    m.fp = r.fp;
    m.acc = r.acc;
    m.icount = r.icount;
}

Vm32Stepped vm32_step(Machine& m, Vm32Registers& r, const Vm32WriteHook& hook, int& status) {
    Step s{m, r, hook, status};
#ifdef VIRARI_FUZZ_BUDGET
    // Fuzzing builds end a run after a budget of instructions, as the interpreter does.
    if (r.icount >= VIRARI_FUZZ_BUDGET) {
        vm32_write_back(m, r);
        status = 0;
        return Vm32Stepped::END;
    }
#endif
    const u32 pc0 = r.pc;
    if (pc0 < GUEST_BASE || pc0 >= m.mem_size) {
        fault(s, FAULT_BAD_JUMP, pc0, pc0);
        return Vm32Stepped::END;
    }
    const u32 op = m.mem[pc0];
    ++r.icount;
    const isa::Vm32Op& info = isa::vm32_op(op);
    if (info.length == 0) {
        fault(s, FAULT_ILLEGAL, pc0, pc0);
        return Vm32Stepped::END;
    }
    if (op == isa::VM32_HALT) {  // pc stays at the HALT
        vm32_write_back(m, r);
        status = std::int32_t(r.acc);
        return Vm32Stepped::END;
    }
    // The operand; a fault there names its first byte and the instruction itself.
    u32 k = 0;
    if (info.operand != isa::Vm32Operand::None) {
        if (!guest_ok(m, pc0, info.length)) {
            fault(s, FAULT_SEGV, pc0 + 1, pc0);
            return Vm32Stepped::END;
        }
        k = info.operand == isa::Vm32Operand::Word ? load_u32(m.mem + pc0 + 1) : m.mem[pc0 + 1];
    }
    if (op != isa::VM32_LEAVE) r.pc = pc0 + info.length;
    return execute(s, op, k, pc0) ? Vm32Stepped::NEXT : Vm32Stepped::END;
}

}  // namespace virari
