// The TUQ-VM32 stack machine one instruction at a time, in the order of its checks: the pc,
// the opcode, the operand, then the pops, tests and pushes that the instruction makes.
#include <cstring>

#include "tests/fuzz/step.h"
#include "virari/isa/guest_arith.h"
#include "virari/isa/vm32_isa.h"
#include "virari/sys/syscall.h"

namespace virari::fuzz {

namespace {

using u32 = std::uint32_t;

// The stack primitives on the record; each returns false after noting its fault.
struct Stack {
    // Both members are references, so each primitive changes the caller's machine at once, and
    // what it changed before a fault stays changed.
    Machine& m;
    StepResult& res;

    // The result is false in every case, so a primitive can return it directly and an && chain
    // stops there.
    bool fail(const char* kind, u32 at, u32 pc) {
        res.end = StepEnd::Faulted;
        res.fault = kind;
        res.fault_at = at;
        res.fault_pc = pc;
        return false;
    }
    // A failed pop leaves sp and v as they were. The pc in the report is the next instruction's
    // address, except under LEAVE, where m.pc has not moved.
    bool pop(u32& v) {
        if (!guest_ok(m, m.sp, 4)) return fail(FAULT_SEGV, m.sp, m.pc);
        v = load_u32(m.mem + m.sp);
        m.sp += 4;
        return true;
    }
    // The break test comes before the memory test.
    bool push(u32 v) {
        // sp drops before either test and stays lowered on a fault. The subtraction wraps: from sp
        // 0 it gives 0xFFFFFFFC.
        m.sp -= 4;
        if (m.sp < m.brk) return fail(FAULT_STACK, m.sp, m.pc);
        if (!guest_ok(m, m.sp, 4)) return fail(FAULT_SEGV, m.sp, m.pc);
        store_u32(m.mem + m.sp, v);
        return true;
    }
    bool check(u32 a, std::uint64_t w) { return guest_ok(m, a, w) || fail(FAULT_SEGV, a, m.pc); }
};

// The caller must have ruled out a zero divisor. Shift counts use their low five bits, so 33
// shifts by 1, and comparisons yield 1 or 0.
u32 binary(unsigned op, u32 a, u32 b) {
    switch (op) {
        case 16: return a + b;
        case 17: return a - b;
        case 18: return a * b;
        case 19: return arith::div_signed(a, b);
        case 20: return arith::rem_signed(a, b);
        case 21: return a & b;
        case 22: return a | b;
        case 23: return a ^ b;
        case 24: return a << (b & 31);
        case 25: return arith::sra(a, b);
        case 26: return a >> (b & 31);
        case 27: return a == b;
        case 28: return a != b;
        case 29: return arith::lt_signed(a, b);
        case 30: return arith::le_signed(a, b);
        case 31: return !arith::le_signed(a, b);
        default: return !arith::lt_signed(a, b);  // 32
    }
}

}  // namespace

StepResult step_vm32(Machine& m) {
    StepResult res;
    Stack st{m, res};
    // Jumps do not test their targets, so a bad one is caught here by the following step, before
    // icount rises.
    if (m.pc < GUEST_BASE || m.pc >= m.mem_size) {
        st.fail(FAULT_BAD_JUMP, m.pc, m.pc);
        return res;
    }
    const u32 pc0 = m.pc;
    const unsigned op = m.mem[pc0];
    ++m.icount;
    // A length of zero marks an undefined opcode; it has already been counted in icount.
    const unsigned length = isa::vm32_op(op).length;
    if (length == 0) {
        st.fail(FAULT_ILLEGAL, pc0, pc0);
        return res;
    }
    // HALT leaves m.pc on itself. The accumulator is read as signed, so 0xFFFFFFFF ends the run
    // with -1.
    if (op == isa::VM32_HALT) {
        res.end = StepEnd::Halted;
        res.status = std::int32_t(m.acc);
        return res;
    }
    u32 k = 0;
    if (length > 1) {
        // The sum is 64-bit so that it cannot wrap. With mem_size 0x10000, a five-byte instruction
        // at 0xFFFC reaches 0x10001 and faults at 0xFFFD.
        if (std::uint64_t{pc0} + length > m.mem_size) {
            st.fail(FAULT_SEGV, pc0 + 1, pc0);
            return res;
        }
        k = length == 5 ? load_u32(m.mem + pc0 + 1) : m.mem[pc0 + 1];
    }
    // The pc advances before execution because CALL and CALLI push it as the return address and
    // most fault reports use it.
    if (op != isa::VM32_LEAVE) m.pc = pc0 + length;

    u32 a = 0, b = 0, v = 0;
    switch (op) {
        case isa::VM32_PUSH: st.push(k); break;
        case isa::VM32_LEA: st.push(m.fp + k); break;
        case isa::VM32_LOADB:
            // The push reuses the slot just popped, yet it can still raise FAULT_STACK, since pop
            // does not test the break.
            if (st.pop(a) && st.check(a, 1)) st.push(arith::sign_extend_byte(m.mem[a]));
            break;
        case isa::VM32_LOADW:
            if (st.pop(a) && st.check(a, 4)) st.push(load_u32(m.mem + a));
            break;
        case isa::VM32_STOREB:
            // The value lies on top of the address. It is pushed back whole: 0x1FF stores 0xFF but
            // returns 0x1FF.
            if (st.pop(v) && st.pop(a) && st.check(a, 1)) {
                m.mem[a] = std::uint8_t(v);
                st.push(v);
            }
            break;
        case isa::VM32_STOREW:
            if (st.pop(v) && st.pop(a) && st.check(a, 4)) {
                store_u32(m.mem + a, v);
                st.push(v);
            }
            break;
        // The chain's value can be dropped, because a failing primitive has already recorded its
        // fault in res.
        case isa::VM32_DUP: st.pop(v) && st.push(v) && st.push(v); break;
        case isa::VM32_DROP: st.pop(v); break;
        case isa::VM32_SWAP: st.pop(b) && st.pop(a) && st.push(b) && st.push(a); break;
        case isa::VM32_SXB: st.pop(v) && st.push(arith::sign_extend_byte(v)); break;
        case isa::VM32_NEG: st.pop(v) && st.push(0u - v); break;
        case isa::VM32_LNOT: st.pop(v) && st.push(v == 0); break;
        case isa::VM32_NOT: st.pop(v) && st.push(~v); break;
        case isa::VM32_JMP: m.pc = k; break;
        case isa::VM32_JZ:
            if (st.pop(v) && v == 0) m.pc = k;
            break;
        case isa::VM32_JNZ:
            if (st.pop(v) && v != 0) m.pc = k;
            break;
        case isa::VM32_CALL:
            if (st.push(m.pc)) m.pc = k;
            break;
        case isa::VM32_CALLI:
            // The target is popped first, so the return address takes its slot.
            if (st.pop(a) && st.push(m.pc)) m.pc = a;
            break;
        case isa::VM32_ENTER:
            // With sp 0x8000 and k 16, the old fp goes to 0x7FFC, which becomes fp, and sp ends at
            // 0x7FEC. If the frame test fails, both registers keep their new values.
            if (st.push(m.fp)) {
                m.fp = m.sp;
                m.sp -= k;
                if (m.sp < m.brk || m.sp < GUEST_BASE) st.fail(FAULT_STACK, m.sp, m.pc);
            }
            break;
        case isa::VM32_LEAVE:
            // This undoes ENTER and then CALL: the saved fp lies at fp and the return address just
            // above it. A fault on the second pop leaves sp and fp already changed.
            m.sp = m.fp;
            if (st.pop(m.fp) && st.pop(a)) m.pc = a;
            break;
        // Nothing is tested here; a bad sp shows at the next pop or push.
        case isa::VM32_ADJ: m.sp += 4 * k; break;
        case isa::VM32_PUSHACC: st.push(m.acc); break;
        case isa::VM32_POPACC: st.pop(m.acc); break;
        case isa::VM32_SYS: {
            if (k == 0 || k > isa::VM32_MAX_SYSCALL_ARGS) {
                st.fail(FAULT_BAD_SYSCALL, pc0, m.pc);
                break;
            }
            u32 args[5] = {};
            bool ok = true;
            // The top word is the last argument: for k = 3 the pops fill args[2], args[1],
            // args[0]. The array has five slots, so VM32_MAX_SYSCALL_ARGS must not exceed 5.
            for (u32 i = k; i-- > 0 && ok;) ok = st.pop(args[i]);
            if (!ok) break;
            int end_run = 0;
            const std::int32_t result = syscall_(&m, args, int(k), &end_run);
            res.syscall = true;
            if (end_run) {
                res.end = StepEnd::Exited;
                res.status = result;
            } else {
                st.push(u32(result));
            }
            break;
        }
        case isa::VM32_BCOPY:
            if (st.pop(b) && st.pop(a)) {
                // A zero length skips both address checks. Otherwise the destination a is checked
                // before the source b, which decides the address reported when both are bad.
                if (k != 0) {
                    if (!st.check(a, k) || !st.check(b, k)) break;
                    std::memmove(m.mem + a, m.mem + b, k);
                }
                st.push(a);
            }
            break;
        default:  // the two-operand group
            if (st.pop(b) && st.pop(a)) {
                // Both operands are already popped when this faults, so sp stays 8 higher.
                if ((op == isa::VM32_DIV || op == isa::VM32_REM) && b == 0) {
                    st.fail(FAULT_DIVIDE_VM32, pc0, pc0 + 1);
                    break;
                }
                st.push(binary(op, a, b));
            }
            break;
    }
    return res;
}

}  // namespace virari::fuzz
