#include <cstdint>
#include <cstring>

#include "tests/fuzz/reference.h"
#include "virari/core/fault.h"
#include "virari/sys/syscall.h"

namespace virari::fuzz {

namespace {

using u32 = std::uint32_t;

struct Vm {
    Machine* m;
    u32 pc, sp, fp, acc;
    const char* fault = nullptr;  // kind of the fault that ended the run
    u32 fault_at = 0, fault_pc = 0;

    bool inside(u32 a, std::uint64_t w) const { return a >= 4096 && a + w <= m->mem_size; }
    bool fail(const char* kind, u32 at, u32 at_pc) {
        fault = kind;
        fault_at = at;
        fault_pc = at_pc;
        return false;
    }
    u32 word_at(u32 a) const {
        return u32(m->mem[a]) | u32(m->mem[a + 1]) << 8 | u32(m->mem[a + 2]) << 16 |
               u32(m->mem[a + 3]) << 24;
    }
    void set_word(u32 a, u32 v) {
        for (int i = 0; i < 4; ++i) m->mem[a + i] = std::uint8_t(v >> (8 * i));
    }
    bool pop(u32& v) {
        if (!inside(sp, 4)) return fail(FAULT_SEGV, sp, pc);
        v = word_at(sp);
        sp += 4;
        return true;
    }
    bool push(u32 v) {
        sp -= 4;
        if (sp < m->brk) return fail(FAULT_STACK, sp, pc);
        if (!inside(sp, 4)) return fail(FAULT_SEGV, sp, pc);
        set_word(sp, v);
        return true;
    }
    bool check(u32 a, std::uint64_t w) { return inside(a, w) || fail(FAULT_SEGV, a, pc); }
};

std::int64_t as_signed(u32 v) {
    return v >= 0x80000000u ? std::int64_t(v) - 0x100000000 : std::int64_t(v);
}
u32 sign_extend_byte(u32 v) {
    return (v & 0x80) ? (v & 0xFF) | 0xFFFFFF00u : v & 0xFF;
}

// r = a op b for opcodes 16..32 (b != 0 for DIV and REM).
u32 binary(unsigned op, u32 a, u32 b) {
    const std::int64_t sa = as_signed(a), sb = as_signed(b);
    switch (op) {
        case 16: return a + b;
        case 17: return a - b;
        case 18: return u32(std::uint64_t(a) * b);
        case 19:
        case 20: {
            std::int64_t q = (sa < 0 ? -sa : sa) / (sb < 0 ? -sb : sb);  // toward zero
            if ((sa < 0) != (sb < 0)) q = -q;
            return op == 19 ? u32(std::uint64_t(q)) : u32(std::uint64_t(sa - q * sb));
        }
        case 21: return a & b;
        case 22: return a | b;
        case 23: return a ^ b;
        case 24: return a << (b % 32);
        case 25: {
            std::int64_t v = sa;
            for (u32 i = 0; i < b % 32; ++i) v = v >= 0 ? v / 2 : (v - 1) / 2;
            return u32(std::uint64_t(v));
        }
        case 26: return a >> (b % 32);
        case 27: return a == b;
        case 28: return a != b;
        case 29: return sa < sb;
        case 30: return sa <= sb;
        case 31: return sa > sb;
        default: return sa >= sb;  // 32
    }
}

}  // namespace

int reference_vm32(Machine* m) {
    Vm vm{m, m->pc, m->sp, m->fp, m->acc};
    std::int64_t& icount = m->icount;
    const u32 mem_size = m->mem_size;
    for (;;) {
        if (icount >= VIRARI_FUZZ_BUDGET) return 0;
        if (vm.pc < 4096 || vm.pc >= mem_size) {
            vm.fail(FAULT_BAD_JUMP, vm.pc, vm.pc);
            break;
        }
        const u32 pc0 = vm.pc;
        const unsigned op = m->mem[pc0];
        ++icount;
        // Length of each opcode; 0 for an illegal one.
        unsigned length = 0;
        if (op == 0 || op == 4 || (op >= 6 && op <= 12) || (op >= 16 && op <= 35) || op == 52 ||
            op == 54 || op == 56 || op == 57)
            length = 1;
        else if (op == 1 || op == 2 || (op >= 48 && op <= 51) || op == 53 || op == 55 || op == 59)
            length = 5;
        else if (op == 58)
            length = 2;
        if (length == 0) {
            vm.fail(FAULT_ILLEGAL, pc0, pc0);
            break;
        }
        if (op == 0) {
            m->acc = vm.acc;
            return std::int32_t(vm.acc);
        }
        u32 k = 0;
        if (length > 1) {
            if (std::uint64_t{pc0} + length > mem_size) {
                vm.fail(FAULT_SEGV, pc0 + 1, pc0);
                break;
            }
            k = length == 5 ? vm.word_at(pc0 + 1) : m->mem[pc0 + 1];
        }
        if (op != 54) vm.pc = pc0 + length;

        u32 a = 0, b = 0, v = 0;
        bool ok = true;
        switch (op) {
            case 1: ok = vm.push(k); break;
            case 2: ok = vm.push(vm.fp + k); break;
            case 4: ok = vm.pop(a) && vm.check(a, 1) && vm.push(sign_extend_byte(m->mem[a])); break;
            case 6: ok = vm.pop(a) && vm.check(a, 4) && vm.push(vm.word_at(a)); break;
            case 7:
                ok = vm.pop(v) && vm.pop(a) && vm.check(a, 1);
                if (ok) {
                    m->mem[a] = std::uint8_t(v);
                    ok = vm.push(v);
                }
                break;
            case 8:
                ok = vm.pop(v) && vm.pop(a) && vm.check(a, 4);
                if (ok) {
                    vm.set_word(a, v);
                    ok = vm.push(v);
                }
                break;
            case 9: ok = vm.pop(v) && vm.push(v) && vm.push(v); break;
            case 10: ok = vm.pop(v); break;
            case 11: ok = vm.pop(b) && vm.pop(a) && vm.push(b) && vm.push(a); break;
            case 12: ok = vm.pop(v) && vm.push(sign_extend_byte(v)); break;
            case 33: ok = vm.pop(v) && vm.push(0u - v); break;
            case 34: ok = vm.pop(v) && vm.push(v == 0); break;
            case 35: ok = vm.pop(v) && vm.push(~v); break;
            case 48: vm.pc = k; break;
            case 49:
                ok = vm.pop(v);
                if (ok && v == 0) vm.pc = k;
                break;
            case 50:
                ok = vm.pop(v);
                if (ok && v != 0) vm.pc = k;
                break;
            case 51:
                ok = vm.push(vm.pc);
                if (ok) vm.pc = k;
                break;
            case 52:
                ok = vm.pop(a) && vm.push(vm.pc);
                if (ok) vm.pc = a;
                break;
            case 53:
                ok = vm.push(vm.fp);
                if (ok) {
                    vm.fp = vm.sp;
                    vm.sp -= k;
                    if (vm.sp < m->brk || vm.sp < 4096) ok = vm.fail(FAULT_STACK, vm.sp, vm.pc);
                }
                break;
            case 54:
                vm.sp = vm.fp;
                ok = vm.pop(vm.fp) && vm.pop(a);
                if (ok) vm.pc = a;
                break;
            case 55: vm.sp += 4 * k; break;
            case 56: ok = vm.push(vm.acc); break;
            case 57: ok = vm.pop(vm.acc); break;
            case 58: {
                if (k == 0 || k > 5) {
                    ok = vm.fail(FAULT_BAD_SYSCALL, pc0, vm.pc);
                    break;
                }
                u32 args[5] = {};
                for (u32 i = k; i-- > 0 && ok;) ok = vm.pop(args[i]);
                if (!ok) break;
                m->pc = vm.pc;
                m->sp = vm.sp;
                m->fp = vm.fp;
                m->acc = vm.acc;
                int end_run = 0;
                const std::int32_t result = syscall_(m, args, int(k), &end_run);
                if (end_run) return result;
                ok = vm.push(u32(result));
                break;
            }
            case 59:
                ok = vm.pop(b) && vm.pop(a);
                if (ok && k != 0) {
                    ok = vm.check(a, k) && vm.check(b, k);
                    if (ok) std::memmove(m->mem + a, m->mem + b, k);
                }
                ok = ok && vm.push(a);
                break;
            default:  // 16..32
                ok = vm.pop(b) && vm.pop(a);
                if (ok && (op == 19 || op == 20) && b == 0) {
                    ok = vm.fail(FAULT_DIVIDE_VM32, pc0, pc0 + 1);
                    break;
                }
                ok = ok && vm.push(binary(op, a, b));
                break;
        }
        if (!ok) break;
    }
    m->pc = vm.pc;
    m->sp = vm.sp;
    m->fp = vm.fp;
    m->acc = vm.acc;
    return report_fault(*m, vm.fault, vm.fault_at, vm.fault_pc);
}

}  // namespace virari::fuzz
