// The ZR-32 CPU one instruction at a time: fetch, operands, execute, result, cost, next pc.
#include <cstring>

#include "tests/fuzz/step.h"
#include "virari/isa/guest_arith.h"
#include "virari/sys/syscall.h"

namespace virari::fuzz {

namespace {

using u32 = std::uint32_t;

// This only builds the report; it undoes nothing the instruction has already written.
StepResult fault(const char* kind, u32 at, u32 pc) {
    StepResult r;
    r.end = StepEnd::Faulted;
    r.fault = kind;
    r.fault_at = at;
    r.fault_pc = pc;
    return r;
}

// Bits above the field are cleared first, so a whole instruction word may be passed. For 13 bits,
// 0x1FFF becomes 0xFFFFFFFF and 0x0FFF stays 4095.
u32 sign_extend(u32 v, int bits) {
    const u32 sign = 1u << (bits - 1);
    v &= (sign << 1) - 1;
    return v & sign ? v | ~((sign << 1) - 1) : v;
}

// Writes the low n bytes of v, lowest first. The caller must have checked the range.
void store_bytes(Machine& m, u32 a, u32 v, int n) {
    for (int i = 0; i < n; ++i) m.mem[a + i] = std::uint8_t(v >> (8 * i));
}

// Conditions 3 to 6 compare as signed, 7 to 10 as unsigned: for x = 0xFFFFFFFF and y = 1 both 3
// and 10 hold. The caller must reject numbers above 10, which would otherwise act as 10.
bool taken(unsigned cond, u32 x, u32 y) {
    switch (cond) {
        case 0: return true;
        case 1: return x == y;
        case 2: return x != y;
        case 3: return arith::lt_signed(x, y);
        case 4: return !arith::lt_signed(x, y);
        case 5: return arith::le_signed(x, y);
        case 6: return !arith::le_signed(x, y);
        case 7: return x < y;
        case 8: return x >= y;
        case 9: return x <= y;
        default: return x > y;  // 10
    }
}

}  // namespace

// Faults raised inside the switch return before m.pc and m.cycles change, since the new pc, the
// cost and most results are held in locals until the end.
StepResult step_zr32(Machine& m) {
    u32* r = m.regs;
    const u32 pc = m.pc;
    // A misaligned pc faults before anything runs: at the start, or after a transfer there.
    if (pc % 4 != 0) return fault(FAULT_MISALIGNED, pc, pc);
    if (!guest_ok(m, pc, 4)) return fault(FAULT_SEGV, pc, pc);
    const u32 word = load_u32(m.mem + pc);
    const bool long_form = (word >> 13) & 1;
    // The second word is tested only when bit 13 asks for it, and the report then names that
    // word's address, pc + 4.
    if (long_form && !guest_ok(m, pc, 8)) return fault(FAULT_SEGV, pc + 4, pc);
    const u32 w = long_form ? 2 : 1;
    const u32 imm = long_form ? load_u32(m.mem + pc + 4) : sign_extend(word, 13);
    const u32 next_pc = pc + 4 * w;
    // Counting follows the fetch, so a fetch fault is not counted, while an illegal opcode or a
    // later fault is.
    ++m.icount;
    const unsigned op = word >> 26, rd = (word >> 22) & 15, rs1 = (word >> 18) & 15,
                   rs2 = (word >> 14) & 15;
    // All three are taken before any register changes. With r[rs1] = 0x1000, r[rs2] = 8 and imm =
    // -4, B is 4 and S is 0x1004.
    const u32 A = r[rs1], B = r[rs2] + imm, S = A + B;

    bool has_result = false;
    u32 result = 0;
    // The base cost is one cycle for each instruction word, so the long form costs one more.
    std::uint64_t cost = w;
    u32 new_pc = next_pc;
    switch (op) {
        case 1: has_result = true, result = S; break;
        case 2: has_result = true, result = A - B; break;
        case 3: has_result = true, result = B - A; break;
        case 4: has_result = true, result = A * B, cost += 2; break;
        case 5:
        case 6:
        case 7:
        case 8:
            // The test is on B with the immediate added, so a register holding -4 with an
            // immediate of 4 faults too.
            if (B == 0) return fault(FAULT_DIVIDE_ZR32, pc, pc);
            has_result = true, cost += 11;
            result = op == 5   ? arith::div_signed(A, B)
                     : op == 6 ? arith::rem_signed(A, B)
                     : op == 7 ? A / B
                               : A % B;
            break;
        case 9: has_result = true, result = A & B; break;
        case 10: has_result = true, result = A | B; break;
        case 11: has_result = true, result = A ^ B; break;
        case 12: has_result = true, result = A << (B & 31); break;
        case 13: has_result = true, result = arith::sra(A, B); break;
        case 14: has_result = true, result = A >> (B & 31); break;
        case 15: has_result = true, result = sign_extend(S, 8); break;
        case 16: has_result = true, result = A == B; break;
        case 17: has_result = true, result = A != B; break;
        case 18: has_result = true, result = arith::lt_signed(A, B); break;
        case 19: has_result = true, result = arith::le_signed(A, B); break;
        case 20: has_result = true, result = !arith::le_signed(A, B); break;
        case 21: has_result = true, result = !arith::lt_signed(A, B); break;
        case 22: has_result = true, result = A < B; break;
        case 23: has_result = true, result = A >= B; break;
        case 24:
        case 25:
        case 26:
        case 27:
        case 28: {
            const int n = op <= 25 ? 1 : op <= 27 ? 2 : 4;
            if (!guest_ok(m, S, n)) return fault(FAULT_SEGV, S, pc);
            u32 v = n == 1 ? m.mem[S] : n == 2 ? load_u16(m.mem + S) : load_u32(m.mem + S);
            // Opcodes 24 and 26 widen with the sign, so a halfword 0x8000 loads as 0xFFFF8000
            // under 26 and as 0x8000 under 27.
            if (op == 24 || op == 26) v = sign_extend(v, 8 * n);
            has_result = true, result = v, cost += 1;
            break;
        }
        case 29:
        case 30:
        case 31: {
            const int n = op == 29 ? 1 : op == 30 ? 2 : 4;
            if (!guest_ok(m, S, n)) return fault(FAULT_SEGV, S, pc);
            // Here rd names the register to store, so no result is set.
            store_bytes(m, S, r[rd], n);
            cost += 1;
            break;
        }
        case 32:
            // rd holds the condition number here, not a register.
            if (rd > 10) return fault(FAULT_ILLEGAL, pc, pc);
            // The comparison takes r[rs2] without the immediate, which is the target: absolute in
            // the long form, otherwise a count of words from the branch itself. At pc 0x1000, imm
            // -2 goes to 0x0FF8.
            if (taken(rd, r[rs1], r[rs2])) new_pc = long_form ? imm : pc + imm * 4, cost += 1;
            break;
        case 33:
        case 36:
        case 38: {  // CALL, ENTER, PUSH: one word onto the stack
            // The new top stays in n until the tests pass, so r13 is unchanged if they fail.
            const u32 n = r[13] - 4;
            if (n < m.brk) return fault(FAULT_STACK, n, pc);
            if (!guest_ok(m, n, 4)) return fault(FAULT_SEGV, n, pc);
            if (op == 33) {
                store_u32(m.mem + n, next_pc);
                r[13] = n, new_pc = S, cost += 2;
            } else if (op == 38) {
                // S was computed before r13 moves, so pushing r13 stores its old value.
                store_u32(m.mem + n, S);
                r[13] = n, cost += 1;
            } else {
                store_u32(m.mem + n, r[12]);
                r[12] = n;
                // With r13 = 0x8000 and B = 16, the old r12 is saved at 0x7FFC, r12 becomes 0x7FFC
                // and r13 becomes 0x7FEC.
                const u32 top = n - B;
                // The saved r12 and the new r12 stay in place when the frame does not fit.
                if (top < m.brk || top < GUEST_BASE) return fault(FAULT_STACK, top, pc);
                r[13] = top, cost += 2;
            }
            break;
        }
        case 34: new_pc = S, cost += 1; break;
        case 35: {
            const u32 s = r[13];
            if (!guest_ok(m, s, 4)) return fault(FAULT_SEGV, s, pc);
            // B drops further bytes above the return address: from r13 = 0x8000 with B = 8, r13
            // ends at 0x800C.
            new_pc = load_u32(m.mem + s), r[13] = s + 4 + B, cost += 2;
            break;
        }
        case 37: {
            const u32 f = r[12];
            if (!guest_ok(m, f, 8)) return fault(FAULT_SEGV, f, pc);
            // The address is read through the copy f because r12 is overwritten first. The one
            // 8-byte check covers both the saved r12 and the return address.
            r[12] = load_u32(m.mem + f), new_pc = load_u32(m.mem + f + 4), r[13] = f + 8;
            cost += 2;
            break;
        }
        case 39: {
            const u32 s = r[13];
            if (!guest_ok(m, s, 4)) return fault(FAULT_SEGV, s, pc);
            // r13 moves before the result is written at the end, so a pop into r13 leaves the
            // loaded word there.
            r[13] = s + 4;
            has_result = true, result = load_u32(m.mem + s), cost += 1;
            break;
        }
        case 40: {
            // Cycles and pc are brought up to date before the call, so syscall_ finds the machine
            // already past this instruction. The shared ending is skipped for that reason.
            m.cycles += w + 3;
            m.pc = next_pc;
            const u32 args[5] = {r[1], r[2], r[3], r[4], r[5]};
            int end_run = 0;
            const std::int32_t status = syscall_(&m, args, 5, &end_run);
            StepResult res;
            res.syscall = true;
            if (end_run) {
                res.end = StepEnd::Exited;
                res.status = status;
            } else {
                r[1] = u32(status);
            }
            return res;  // next_pc is aligned
        }
        case 41:
        case 42: {
            const u32 n = B, d = r[rd], s = A;
            // A zero length skips the address checks but still pays the fixed cost.
            if (n != 0) {
                if (!guest_ok(m, d, n)) return fault(FAULT_SEGV, d, pc);
                if (op == 41 && !guest_ok(m, s, n)) return fault(FAULT_SEGV, s, pc);
                if (op == 41)
                    std::memmove(m.mem + d, m.mem + s, n);
                else
                    std::memset(m.mem + d, int(A & 0xFF), n);
            }
            // The length is charged in words, rounded up: n = 5 adds 2 + 2 cycles. The 64-bit sum
            // keeps a length near 2^32 from wrapping to a small cost.
            cost += 2 + (std::uint64_t{n} + 3) / 4;
            break;
        }
        case 43: has_result = true, result = 0x3233525A; break;
        // The value read excludes this instruction's own cost, which is added below.
        case 44: has_result = true, result = u32(m.cycles); break;
        case 45: cost += 1; break;
        case 46: has_result = true, result = 0, cost += 1; break;
        case 63: {
            // HALT pays for its words but leaves m.pc on itself.
            m.cycles += w;
            StepResult res;
            res.end = StepEnd::Halted;
            res.status = std::int32_t(r[1]);
            return res;
        }
        default: return fault(FAULT_ILLEGAL, pc, pc);
    }
    // A result aimed at register 0 is dropped, though its checks, side effects and cost still
    // count.
    if (has_result && rd != 0) r[rd] = result;
    m.cycles += cost;
    m.pc = new_pc;
    // The transfer is complete by now, with registers, cycles and pc written. Testing here makes
    // the fault part of this step, so the caller reports it before its budget check.
    if (new_pc % 4 != 0) return fault(FAULT_MISALIGNED, new_pc, new_pc);
    return {};
}

}  // namespace virari::fuzz
