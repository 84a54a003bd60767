#include <cstdint>
#include <cstring>

#include "tests/fuzz/reference.h"
#include "virari/core/fault.h"
#include "virari/sys/syscall.h"

namespace virari::fuzz {

namespace {

using u32 = std::uint32_t;

std::int64_t as_signed(u32 v) {
    return v >= 0x80000000u ? std::int64_t(v) - 0x100000000 : std::int64_t(v);
}
u32 word_at(const Machine& m, u32 a) {
    return u32(m.mem[a]) | u32(m.mem[a + 1]) << 8 | u32(m.mem[a + 2]) << 16 |
           u32(m.mem[a + 3]) << 24;
}
void set_bytes(Machine& m, u32 a, u32 v, int n) {
    for (int i = 0; i < n; ++i) m.mem[a + i] = std::uint8_t(v >> (8 * i));
}
u32 sign_extend(u32 v, int bits) {
    const u32 sign = 1u << (bits - 1);
    v &= (sign << 1) - 1;
    return v & sign ? v | ~((sign << 1) - 1) : v;
}
// Signed quotient toward zero, or its remainder (b != 0).
u32 quotient(u32 a, u32 b, bool want_remainder) {
    const std::int64_t sa = as_signed(a), sb = as_signed(b);
    std::int64_t q = (sa < 0 ? -sa : sa) / (sb < 0 ? -sb : sb);
    if ((sa < 0) != (sb < 0)) q = -q;
    return want_remainder ? u32(std::uint64_t(sa - q * sb)) : u32(std::uint64_t(q));
}

}  // namespace

int reference_zr32(Machine* m) {
    u32* r = m->regs;
    const std::uint64_t mem_size = m->mem_size;
    const auto inside = [&](u32 a, std::uint64_t n) { return a >= 4096 && a + n <= mem_size; };
    std::uint64_t next_check = 65536;  // the pacing checks, where the budget is looked at
    u32 pc = m->pc;
    const char* fault = nullptr;
    u32 fault_at = 0, fault_pc = pc;
    if (pc % 4 != 0) {
        fault = FAULT_MISALIGNED;
        fault_at = pc;
    }
    while (!fault) {
        if (!inside(pc, 4)) {
            fault = FAULT_SEGV, fault_at = pc, fault_pc = pc;
            break;
        }
        const u32 word = word_at(*m, pc);
        const bool long_form = (word >> 13) & 1;
        if (long_form && !inside(pc, 8)) {
            fault = FAULT_SEGV, fault_at = pc + 4, fault_pc = pc;
            break;
        }
        const u32 w = long_form ? 2 : 1;
        const u32 imm = long_form ? word_at(*m, pc + 4) : sign_extend(word, 13);
        const u32 next_pc = pc + 4 * w;
        ++m->icount;
        const unsigned op = word >> 26, rd = (word >> 22) & 15, rs1 = (word >> 18) & 15,
                       rs2 = (word >> 14) & 15;
        const u32 A = r[rs1], B = r[rs2] + imm, S = A + B;
        const auto fail = [&](const char* kind, u32 at) {
            fault = kind, fault_at = at, fault_pc = pc;
        };

        bool has_result = false;
        u32 result = 0;
        std::uint64_t cost = w;
        u32 new_pc = next_pc;
        switch (op) {
            case 1: has_result = true, result = S; break;
            case 2: has_result = true, result = A - B; break;
            case 3: has_result = true, result = B - A; break;
            case 4: has_result = true, result = u32(std::uint64_t(A) * B), cost += 2; break;
            case 5:
            case 6:
            case 7:
            case 8:
                if (B == 0) {
                    fail(FAULT_DIVIDE_ZR32, pc);
                    break;
                }
                has_result = true, cost += 11;
                if (op == 7)
                    result = A / B;
                else if (op == 8)
                    result = A % B;
                else
                    result = quotient(A, B, op == 6);
                break;
            case 9: has_result = true, result = A & B; break;
            case 10: has_result = true, result = A | B; break;
            case 11: has_result = true, result = A ^ B; break;
            case 12: has_result = true, result = A << (B % 32); break;
            case 13: {
                std::int64_t v = as_signed(A);
                for (u32 i = 0; i < B % 32; ++i) v = v >= 0 ? v / 2 : (v - 1) / 2;
                has_result = true, result = u32(std::uint64_t(v));
                break;
            }
            case 14: has_result = true, result = A >> (B % 32); break;
            case 15: has_result = true, result = sign_extend(S, 8); break;
            case 16: has_result = true, result = A == B; break;
            case 17: has_result = true, result = A != B; break;
            case 18: has_result = true, result = as_signed(A) < as_signed(B); break;
            case 19: has_result = true, result = as_signed(A) <= as_signed(B); break;
            case 20: has_result = true, result = as_signed(A) > as_signed(B); break;
            case 21: has_result = true, result = as_signed(A) >= as_signed(B); break;
            case 22: has_result = true, result = A < B; break;
            case 23: has_result = true, result = A >= B; break;
            case 24:
            case 25:
            case 26:
            case 27:
            case 28: {
                const int n = op <= 25 ? 1 : op <= 27 ? 2 : 4;
                if (!inside(S, n)) {
                    fail(FAULT_SEGV, S);
                    break;
                }
                u32 v = n == 1   ? m->mem[S]
                        : n == 2 ? (m->mem[S] | u32(m->mem[S + 1]) << 8)
                                 : word_at(*m, S);
                if (op == 24 || op == 26) v = sign_extend(v, 8 * n);
                has_result = true, result = v, cost += 1;
                break;
            }
            case 29:
            case 30:
            case 31: {
                const int n = op == 29 ? 1 : op == 30 ? 2 : 4;
                if (!inside(S, n)) {
                    fail(FAULT_SEGV, S);
                    break;
                }
                set_bytes(*m, S, r[rd], n);
                cost += 1;
                break;
            }
            case 32: {
                const u32 x = r[rs1], y = r[rs2];
                const std::int64_t sx = as_signed(x), sy = as_signed(y);
                bool taken = false;
                switch (rd) {
                    case 0: taken = true; break;
                    case 1: taken = x == y; break;
                    case 2: taken = x != y; break;
                    case 3: taken = sx < sy; break;
                    case 4: taken = sx >= sy; break;
                    case 5: taken = sx <= sy; break;
                    case 6: taken = sx > sy; break;
                    case 7: taken = x < y; break;
                    case 8: taken = x >= y; break;
                    case 9: taken = x <= y; break;
                    case 10: taken = x > y; break;
                    default: fail(FAULT_ILLEGAL, pc);
                }
                if (taken) new_pc = long_form ? imm : pc + imm * 4, cost += 1;
                break;
            }
            case 33:
            case 36:
            case 38: {  // CALL, ENTER, PUSH: one word onto the stack
                const u32 n = r[13] - 4;
                if (n < m->brk) {
                    fail(FAULT_STACK, n);
                    break;
                }
                if (!inside(n, 4)) {
                    fail(FAULT_SEGV, n);
                    break;
                }
                if (op == 33) {
                    set_bytes(*m, n, next_pc, 4);
                    r[13] = n, new_pc = S, cost += 2;
                } else if (op == 38) {
                    set_bytes(*m, n, S, 4);
                    r[13] = n, cost += 1;
                } else {
                    set_bytes(*m, n, r[12], 4);
                    r[12] = n;
                    const u32 top = n - B;
                    if (top < m->brk || top < 4096) {
                        fail(FAULT_STACK, top);
                        break;
                    }
                    r[13] = top, cost += 2;
                }
                break;
            }
            case 34: new_pc = S, cost += 1; break;
            case 35: {
                const u32 s = r[13];
                if (!inside(s, 4)) {
                    fail(FAULT_SEGV, s);
                    break;
                }
                new_pc = word_at(*m, s), r[13] = s + 4 + B, cost += 2;
                break;
            }
            case 37: {
                const u32 f = r[12];
                if (!inside(f, 8)) {
                    fail(FAULT_SEGV, f);
                    break;
                }
                r[12] = word_at(*m, f), new_pc = word_at(*m, f + 4), r[13] = f + 8, cost += 2;
                break;
            }
            case 39: {
                const u32 s = r[13];
                if (!inside(s, 4)) {
                    fail(FAULT_SEGV, s);
                    break;
                }
                r[13] = s + 4;
                has_result = true, result = word_at(*m, s), cost += 1;
                break;
            }
            case 40: {
                m->cycles += w + 3;
                m->pc = next_pc;
                const u32 args[5] = {r[1], r[2], r[3], r[4], r[5]};
                int end_run = 0;
                const std::int32_t status = syscall_(m, args, 5, &end_run);
                if (end_run) return status;
                r[1] = u32(status);
                pc = next_pc;
                continue;  // no pacing check after SYS; next_pc is aligned
            }
            case 41:
            case 42: {
                const u32 n = B, d = r[rd], s = A;
                if (n != 0) {
                    if (!inside(d, n)) {
                        fail(FAULT_SEGV, d);
                        break;
                    }
                    if (op == 41 && !inside(s, n)) {
                        fail(FAULT_SEGV, s);
                        break;
                    }
                    if (op == 41)
                        std::memmove(m->mem + d, m->mem + s, n);
                    else
                        std::memset(m->mem + d, int(A & 0xFF), n);
                }
                cost += 2 + (std::uint64_t{n} + 3) / 4;
                break;
            }
            case 43: has_result = true, result = 0x3233525A; break;
            case 44: has_result = true, result = u32(m->cycles); break;
            case 45: cost += 1; break;
            case 46: has_result = true, result = 0, cost += 1; break;
            case 63:
                m->cycles += w;
                m->pc = pc;
                return std::int32_t(r[1]);
            default: fail(FAULT_ILLEGAL, pc);
        }
        if (fault) break;
        if (has_result && rd != 0) r[rd] = result;
        m->cycles += cost;
        pc = new_pc;
        m->pc = pc;
        if (m->cycles >= next_check) {
            next_check = m->cycles + 65536;
            if (m->icount >= VIRARI_FUZZ_BUDGET) return 0;
        }
        if (pc % 4 != 0) fault = FAULT_MISALIGNED, fault_at = pc, fault_pc = pc;
    }
    m->pc = pc;
    return report_fault(*m, fault, fault_at, fault_pc);
}

}  // namespace virari::fuzz
