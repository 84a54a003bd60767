// The TUQ-VM32 interpreter.
//
// Every instruction is read from guest memory when it executes: nothing is decoded ahead or
// cached, because STOREB, STOREW, BCOPY, pushes and system calls may rewrite code.  The
// registers live in locals during the run and go back to the record before every system call
// and at every exit, so a child run started from inside a system call (which builds a record of
// its own and calls run again) leaves the parent untouched.
//
// Dispatch (core/dispatch.h) is a computed goto through a 256-entry label table built from the
// ISA table in the threaded build, one switch in the switch build; both are compiled from the
// handler bodies below, and VIRARI_SWITCH_DISPATCH makes the runner use the switch build.
//
// The loop keeps pc and sp as offsets from GUEST_BASE (wrapping), so that every bounds test of
// the straight path is a single unsigned comparison of a register with a span fixed for the run:
// an address below GUEST_BASE becomes a huge offset and fails the same comparison as one past
// the end of memory.  Only the fault paths and the record see plain addresses.
//
// A run with a stop request (Machine::control, a debugger's) runs the loop's CONTROLLED
// instantiation, whose loop head compares the count and looks the pc up in the stop addresses
// before each instruction; the normal runs' instantiation has no such code at all.
#include "virari/vm32/vm32.h"

#include <cstdint>

#include "virari/core/dispatch.h"
#include "virari/core/fault.h"
#include "virari/host/bytes.h"
#include "virari/isa/guest_arith.h"
#include "virari/isa/vm32_isa.h"
#include "virari/isa/vm32_semantics.h"
#include "virari/sys/syscall.h"

namespace virari {

namespace {

using isa::Vm32Operand;

constexpr const isa::Vm32Op& op_info(isa::Vm32Opcode opcode) {
    return isa::vm32_op(opcode);
}

// STOPS: the request names stop addresses (a debugger's); a count alone (a limit's check,
// limits.h) costs one comparison an instruction.
template <bool THREADED, bool CONTROLLED, bool STOPS>
int loop(Machine* m) {
    using enum isa::Vm32Opcode;
    RunControl* const control = m->control;
    if constexpr (CONTROLLED) control->stopped = RUN_ENDED;
    const std::uint32_t mem_size = m->mem_size;  // at least 4096, never changes during a run
    // Guest address a lives at base[a - GUEST_BASE].
    std::uint8_t* const base = m->mem + GUEST_BASE;
    // The guest address rule on offsets: an access of w bytes at offset o is valid exactly when
    // o is below mem_size - GUEST_BASE - (w - 1).  A span is 0 when no such access fits at all.
    const std::uint32_t byte_span = mem_size - GUEST_BASE;  // also the pc test
    const std::uint32_t word_span = byte_span >= 4 ? byte_span - 3 : 0;
    const std::uint32_t pair_span = byte_span >= 8 ? byte_span - 7 : 0;  // words at o and o + 4
    // A 5-byte instruction's operand lies in memory when the pc offset is below this.
    const std::uint32_t operand_span = byte_span >= 5 ? byte_span - 4 : 0;
    // Only the dispatcher moves the break, so a copy reloaded after every system call is the
    // record's value at every push test.
    std::uint32_t brk = m->brk;
    // A pushed slot is accepted exactly when it lies at or above both the break and the first
    // page and ends inside memory: sp_off - push_low < push_span, one comparison (push_low an
    // offset too).  Which test refused the slot is sorted out only on the way to the fault.
    std::uint32_t push_low = 0, push_span = 0;
    const auto set_push_window = [&] {
        push_low = brk > GUEST_BASE ? brk - GUEST_BASE : 0;
        push_span = word_span > push_low ? word_span - push_low : 0;
    };
    set_push_window();

    std::uint32_t pc_off = m->pc - GUEST_BASE;  // wraps
    std::uint32_t sp_off = m->sp - GUEST_BASE;  // wraps
    std::uint32_t fp = m->fp;
    std::uint32_t acc = m->acc;
    // The top word, kept in a register as well as in its slot: whenever the slot at sp lies in
    // memory, top == the word there.  Memory stays exact (every push still stores), and every
    // instruction that writes memory other than by a push (STOREB, STOREW, BCOPY, SYS) ends with
    // a push into the top slot before anything reads `top`; every other move of sp reloads it.
    std::uint32_t top = 0;
    std::int64_t icount = m->icount;
    [[maybe_unused]] const std::int64_t entry_icount = icount;
    // The requested count, kept in a register: only a system call may move it (a limit's
    // check, limits.h), so it is read again after each.
    [[maybe_unused]] std::int64_t stop_at = CONTROLLED ? control->stop_icount : 0;
    [[maybe_unused]] std::int32_t stop_reason = RUN_ENDED;

    // Scratch of the handlers, declared here so no jump crosses an initialisation.
    std::uint32_t op = 0;  // opcode of the current instruction
    std::uint32_t k = 0;   // 32-bit operand
    std::uint32_t n = 0;   // SYS count byte
    std::uint32_t a = 0, b = 0, v = 0;
    const char* fault_kind = nullptr;
    std::uint32_t fault_at = 0, fault_pc = 0;
    std::uint32_t args[isa::VM32_MAX_SYSCALL_ARGS];
    int end_run = 0;
    std::int32_t result = 0;

    // Re-establishes `top` after sp moved other than by a push.  An sp outside memory reads a
    // spare zero word instead; `top` means nothing then, and the next pop or push of that slot
    // faults before it is used.
    const std::uint8_t spare_word[4] = {};
#define VM_RELOAD_TOP() (top = load_u32(sp_off < word_span ? base + sp_off : spare_word))
    VM_RELOAD_TOP();

// The plain guest addresses, for the fault reports and the record.
#define VM_PC (pc_off + GUEST_BASE)
#define VM_SP (sp_off + GUEST_BASE)

// Writes the registers back to the record.
#define VM_SAVE()           \
    do {                    \
        m->pc = VM_PC;      \
        m->sp = VM_SP;      \
        m->fp = fp;         \
        m->acc = acc;       \
        m->icount = icount; \
    } while (0)

// Ends the run with a fault report; the registers are written back at the `fault` label.
#define VM_FAULT(kind, at, at_pc) \
    do {                          \
        fault_kind = (kind);      \
        fault_at = (at);          \
        fault_pc = (at_pc);       \
        goto fault;               \
    } while (0)

// A slot may be popped when it lies inside memory; the break is not consulted.
#define VM_POP(dst)                                                  \
    do {                                                             \
        if (sp_off >= word_span) VM_FAULT(FAULT_SEGV, VM_SP, VM_PC); \
        (dst) = load_u32(base + sp_off);                             \
        sp_off += 4;                                                 \
    } while (0)

// Pops the top word from its register, then reloads the register from the new top slot.
#define VM_POP_TOP(dst)                                              \
    do {                                                             \
        if (sp_off >= word_span) VM_FAULT(FAULT_SEGV, VM_SP, VM_PC); \
        (dst) = top;                                                 \
        sp_off += 4;                                                 \
        VM_RELOAD_TOP();                                             \
    } while (0)

// Pops b (the top) and then a.  When both slots lie in memory one test covers them; otherwise
// the two pops run one by one, and the first slot outside memory is reported.
#define VM_POP_PAIR(b_dst, a_dst)                  \
    do {                                           \
        if (sp_off < pair_span) {                  \
            (b_dst) = top;                         \
            (a_dst) = load_u32(base + sp_off + 4); \
            sp_off += 8;                           \
        } else {                                   \
            VM_POP(b_dst);                         \
            VM_POP(a_dst);                         \
        }                                          \
    } while (0)

// A push tests the new slot against the break first, then against memory.
#define VM_PUSH(value)                                                   \
    do {                                                                 \
        const std::uint32_t pushed_ = (value);                           \
        sp_off -= 4; /* wraps */                                         \
        if (sp_off - push_low >= push_span) [[unlikely]] {               \
            if (VM_SP < brk) VM_FAULT(FAULT_STACK, VM_SP, VM_PC);        \
            if (sp_off >= word_span) VM_FAULT(FAULT_SEGV, VM_SP, VM_PC); \
        }                                                                \
        store_u32(base + sp_off, pushed_);                               \
        top = pushed_;                                                   \
    } while (0)

// A push into the slot that the instruction has just popped: that slot lies in memory (so at or
// above GUEST_BASE), and only the break can refuse it.
#define VM_PUSH_POPPED(value)                                       \
    do {                                                            \
        const std::uint32_t pushed_ = (value);                      \
        sp_off -= 4;                                                \
        if (sp_off < push_low) VM_FAULT(FAULT_STACK, VM_SP, VM_PC); \
        store_u32(base + sp_off, pushed_);                          \
        top = pushed_;                                              \
    } while (0)

// Pop and push back into the same slot, for instructions that replace the top word: the pop's
// memory test, then (VM_REPLACE) the push's break test, with sp itself never moving.  A fault
// in between reports sp as the pop left it (VM_SP_POPPED).
#define VM_PEEK(dst)                                                 \
    do {                                                             \
        if (sp_off >= word_span) VM_FAULT(FAULT_SEGV, VM_SP, VM_PC); \
        (dst) = top;                                                 \
    } while (0)
#define VM_REPLACE(value)                                           \
    do {                                                            \
        const std::uint32_t pushed_ = (value);                      \
        if (sp_off < push_low) VM_FAULT(FAULT_STACK, VM_SP, VM_PC); \
        store_u32(base + sp_off, pushed_);                          \
        top = pushed_;                                              \
    } while (0)
#define VM_SP_POPPED() (sp_off += 4)

// An access of 1 or 4 bytes at guest address `addr`.
#define VM_CHECK_BYTE(addr)                                                      \
    do {                                                                         \
        if ((addr)-GUEST_BASE >= byte_span) VM_FAULT(FAULT_SEGV, (addr), VM_PC); \
    } while (0)
#define VM_CHECK_WORD(addr)                                                      \
    do {                                                                         \
        if ((addr)-GUEST_BASE >= word_span) VM_FAULT(FAULT_SEGV, (addr), VM_PC); \
    } while (0)

// An access of `width` bytes at `addr`; the sum is formed in 64 bits so it cannot wrap.
#define VM_CHECK(addr, width)                                                \
    do {                                                                     \
        if ((addr) < GUEST_BASE || std::uint64_t{addr} + (width) > mem_size) \
            VM_FAULT(FAULT_SEGV, (addr), VM_PC);                             \
    } while (0)

// The common start of an instruction: fetch its operand (a fault there names the operand's
// first byte and the instruction itself), then advance pc by the length the ISA table gives.
// The pc offset already passed the pc test, so a SYS count byte at pc + 1 lies in memory
// exactly when the offset + 1 is below byte_span.
#define VM_OPERAND_AND_ADVANCE(NAME)                                             \
    do {                                                                         \
        constexpr isa::Vm32Op info_ = op_info(isa::VM32_##NAME);                 \
        if constexpr (info_.operand == Vm32Operand::Word) {                      \
            if (pc_off >= operand_span) VM_FAULT(FAULT_SEGV, VM_PC + 1, VM_PC);  \
            k = load_u32(base + pc_off + 1);                                     \
        } else if constexpr (info_.operand == Vm32Operand::Byte) {               \
            if (pc_off + 1 >= byte_span) VM_FAULT(FAULT_SEGV, VM_PC + 1, VM_PC); \
            n = base[pc_off + 1];                                                \
        }                                                                        \
        pc_off += info_.length;                                                  \
    } while (0)

#define VM_LENGTH(NAME) (op_info(isa::VM32_##NAME).length)

// Fuzzing builds end a run after a budget of instructions so that every loop ends; other
// builds have no such check.
#ifdef VIRARI_FUZZ_BUDGET
#define VM_BUDGET() \
    if (icount >= VIRARI_FUZZ_BUDGET) goto out_of_budget
#else
#define VM_BUDGET()
#endif

#define VM_OP(NAME) VIRARI_HANDLER(VM32_##NAME)
#define VM_ILLEGAL \
    default:       \
    op_illegal:
// The loop head, repeated at the end of every handler so that each may keep its own indirect
// branch (and its own prediction history) in the threaded build.
// A requested stop before the next instruction: at the count, or at a stop address but for the
// first instruction of the call.
#define VM_STOP_CHECK()                                                        \
    if constexpr (CONTROLLED) {                                                \
        if (icount >= stop_at) {                                               \
            stop_reason = STOPPED_COUNT;                                       \
            goto stopped;                                                      \
        }                                                                      \
        if (STOPS && icount != entry_icount && stop_listed(*control, VM_PC)) { \
            stop_reason = STOPPED_AT;                                          \
            goto stopped;                                                      \
        }                                                                      \
    }

#define VM_NEXT                                                          \
    do {                                                                 \
        VM_BUDGET();                                                     \
        VM_STOP_CHECK();                                                 \
        if (pc_off >= byte_span) VM_FAULT(FAULT_BAD_JUMP, VM_PC, VM_PC); \
        op = base[pc_off];                                               \
        ++icount;                                                        \
        VIRARI_DISPATCH(dispatch, op);                                   \
    } while (0)

    [[maybe_unused]] std::uint32_t dispatch_index = 0;
#if VIRARI_LABEL_VALUES
    // The label of each opcode's handler (filled in the switch build too, which names the
    // labels no other way).
    [[maybe_unused]] const void* dispatch[isa::VM32_OPCODE_COUNT];
    for (const void*& target : dispatch) target = &&op_illegal;
#define VM_TABLE_ROW(num, NAME, operand) dispatch[num] = &&VM32_##NAME;
    VIRARI_VM32_OPS(VM_TABLE_ROW)
#undef VM_TABLE_ROW
#endif

    VM_NEXT;
    goto dispatch;  // not reached: names the switch's label for the threaded build too
dispatch:
    switch (dispatch_index) {
        {
            VM_OP(HALT) {
                // pc stays at the HALT.
                VM_SAVE();
                return static_cast<std::int32_t>(acc);
            }

            VM_OP(PUSH) {
                VM_OPERAND_AND_ADVANCE(PUSH);
                VM_PUSH(k);
                VM_NEXT;
            }

            VM_OP(LEA) {
                VM_OPERAND_AND_ADVANCE(LEA);
                VM_PUSH(fp + k);  // wraps
                VM_NEXT;
            }

            VM_OP(LOADB) {
                VM_OPERAND_AND_ADVANCE(LOADB);
                VM_PEEK(a);
                if (a - GUEST_BASE >= byte_span) {
                    VM_SP_POPPED();
                    VM_FAULT(FAULT_SEGV, a, VM_PC);
                }
                VM_REPLACE(arith::sign_extend_byte(base[a - GUEST_BASE]));
                VM_NEXT;
            }

            VM_OP(LOADW) {
                VM_OPERAND_AND_ADVANCE(LOADW);
                VM_PEEK(a);
                if (a - GUEST_BASE >= word_span) {
                    VM_SP_POPPED();
                    VM_FAULT(FAULT_SEGV, a, VM_PC);
                }
                VM_REPLACE(load_u32(base + (a - GUEST_BASE)));
                VM_NEXT;
            }

            VM_OP(STOREB) {
                VM_OPERAND_AND_ADVANCE(STOREB);
                VM_POP_PAIR(v, a);
                VM_CHECK_BYTE(a);
                base[a - GUEST_BASE] = static_cast<std::uint8_t>(v);
                VM_PUSH_POPPED(v);  // all 32 bits stay on the stack
                VM_NEXT;
            }

            VM_OP(STOREW) {
                VM_OPERAND_AND_ADVANCE(STOREW);
                VM_POP_PAIR(v, a);
                VM_CHECK_WORD(a);
                store_u32(base + (a - GUEST_BASE), v);
                VM_PUSH_POPPED(v);
                VM_NEXT;
            }

            VM_OP(DUP) {
                VM_OPERAND_AND_ADVANCE(DUP);
                VM_PEEK(v);
                // The first push puts v back where it was read: only its break test remains.
                if (sp_off < push_low) VM_FAULT(FAULT_STACK, VM_SP, VM_PC);
                VM_PUSH(v);
                VM_NEXT;
            }

            VM_OP(DROP) {
                VM_OPERAND_AND_ADVANCE(DROP);
                VM_POP_TOP(v);
                VM_NEXT;
            }

            VM_OP(SWAP) {
                VM_OPERAND_AND_ADVANCE(SWAP);
                VM_POP_PAIR(b, a);
                VM_PUSH_POPPED(b);
                VM_PUSH_POPPED(a);
                VM_NEXT;
            }

            VM_OP(SXB) {
                VM_OPERAND_AND_ADVANCE(SXB);
                VM_PEEK(v);
                VM_REPLACE(isa::vm32_unary(isa::VM32_SXB, v));
                VM_NEXT;
            }

            // The two-operand group, b the top and a the word below it: pop b, pop a, (for the
            // divisions) test b, push the result.  The path is written once in VM_BINARY and
            // stamped out per opcode, so every member keeps a single dispatch.
#define VM_BINARY(NAME)                                                  \
    VM_OP(NAME) {                                                        \
        static_assert(isa::VM32_##NAME >= isa::VM32_FIRST_BINARY &&      \
                      isa::VM32_##NAME <= isa::VM32_LAST_BINARY);        \
        VM_OPERAND_AND_ADVANCE(NAME);                                    \
        VM_POP_PAIR(b, a);                                               \
        if (isa::vm32_divides(isa::VM32_##NAME) && b == 0)               \
            VM_FAULT(FAULT_DIVIDE_VM32, VM_PC - VM_LENGTH(NAME), VM_PC); \
        VM_PUSH_POPPED(isa::vm32_binary(isa::VM32_##NAME, a, b));        \
        VM_NEXT;                                                         \
    }
            VM_BINARY(ADD)
            VM_BINARY(SUB)
            VM_BINARY(MUL)
            VM_BINARY(DIV)
            VM_BINARY(REM)
            VM_BINARY(AND)
            VM_BINARY(OR)
            VM_BINARY(XOR)
            VM_BINARY(SHL)
            VM_BINARY(SRA)
            VM_BINARY(SRL)
            VM_BINARY(SEQ)
            VM_BINARY(SNE)
            VM_BINARY(SLT)
            VM_BINARY(SLE)
            VM_BINARY(SGT)
            VM_BINARY(SGE)
#undef VM_BINARY

            VM_OP(NEG) {
                VM_OPERAND_AND_ADVANCE(NEG);
                VM_PEEK(v);
                VM_REPLACE(isa::vm32_unary(isa::VM32_NEG, v));
                VM_NEXT;
            }

            VM_OP(LNOT) {
                VM_OPERAND_AND_ADVANCE(LNOT);
                VM_PEEK(v);
                VM_REPLACE(isa::vm32_unary(isa::VM32_LNOT, v));
                VM_NEXT;
            }

            VM_OP(NOT) {
                VM_OPERAND_AND_ADVANCE(NOT);
                VM_PEEK(v);
                VM_REPLACE(isa::vm32_unary(isa::VM32_NOT, v));
                VM_NEXT;
            }

            VM_OP(JMP) {
                VM_OPERAND_AND_ADVANCE(JMP);
                pc_off = k - GUEST_BASE;  // a target outside memory is caught by the next pc test
                VM_NEXT;
            }

            VM_OP(JZ) {
                VM_OPERAND_AND_ADVANCE(JZ);
                VM_POP_TOP(v);
                if (v == 0) pc_off = k - GUEST_BASE;
                VM_NEXT;
            }

            VM_OP(JNZ) {
                VM_OPERAND_AND_ADVANCE(JNZ);
                VM_POP_TOP(v);
                if (v != 0) pc_off = k - GUEST_BASE;
                VM_NEXT;
            }

            VM_OP(CALL) {
                VM_OPERAND_AND_ADVANCE(CALL);
                VM_PUSH(VM_PC);
                pc_off = k - GUEST_BASE;
                VM_NEXT;
            }

            VM_OP(CALLI) {
                VM_OPERAND_AND_ADVANCE(CALLI);
                VM_PEEK(a);
                VM_REPLACE(VM_PC);
                pc_off = a - GUEST_BASE;
                VM_NEXT;
            }

            VM_OP(ENTER) {
                VM_OPERAND_AND_ADVANCE(ENTER);
                VM_PUSH(fp);
                fp = VM_SP;
                sp_off -= k;  // wraps; a negative k moves sp up
                // Only the break and the first page bound the reservation; its bytes are not
                // tested against the end of memory.  (An sp below the first page is a huge
                // offset, hence the plain address here.)
                if (VM_SP < brk || VM_SP < GUEST_BASE) VM_FAULT(FAULT_STACK, VM_SP, VM_PC);
                VM_RELOAD_TOP();
                VM_NEXT;
            }

            VM_OP(LEAVE) {
                // No advance: pc keeps the LEAVE's address until the return address is popped,
                // so a fault of either pop names the LEAVE.
                static_assert(op_info(isa::VM32_LEAVE).operand == Vm32Operand::None);
                sp_off = fp - GUEST_BASE;
                VM_POP(fp);
                VM_POP(a);
                VM_RELOAD_TOP();
                pc_off = a - GUEST_BASE;
                VM_NEXT;
            }

            VM_OP(ADJ) {
                VM_OPERAND_AND_ADVANCE(ADJ);
                sp_off += 4 * k;  // wraps; no test of any kind
                VM_RELOAD_TOP();
                VM_NEXT;
            }

            VM_OP(PUSHACC) {
                VM_OPERAND_AND_ADVANCE(PUSHACC);
                VM_PUSH(acc);
                VM_NEXT;
            }

            VM_OP(POPACC) {
                VM_OPERAND_AND_ADVANCE(POPACC);
                VM_POP_TOP(acc);
                VM_NEXT;
            }

            VM_OP(SYS) {
                VM_OPERAND_AND_ADVANCE(SYS);
                if (n == 0 || n > isa::VM32_MAX_SYSCALL_ARGS)
                    VM_FAULT(FAULT_BAD_SYSCALL, VM_PC - VM_LENGTH(SYS), VM_PC);
                // The top is the last argument, the deepest word the call number.
                for (std::uint32_t i = n; i-- > 0;) VM_POP(args[i]);
                VM_SAVE();
                end_run = 0;
                result = syscall_(m, args, static_cast<int>(n), &end_run);
                if (end_run) return result;
                if constexpr (CONTROLLED) stop_at = control->stop_icount;
                brk = m->brk;  // SYS_SBRK moves it
                set_push_window();
                VM_PUSH(static_cast<std::uint32_t>(result));
                VM_NEXT;
            }

            VM_OP(BCOPY) {
                VM_OPERAND_AND_ADVANCE(BCOPY);
                VM_POP_PAIR(b, a);  // b the source, a the destination
                if (k != 0) {
                    VM_CHECK(a, k);
                    VM_CHECK(b, k);
                    // Overlapping ranges copy as if buffered.
                    host::copy_bytes(base + (a - GUEST_BASE), base + (b - GUEST_BASE), k);
                }
                VM_PUSH_POPPED(a);
                VM_NEXT;
            }

            VM_ILLEGAL {
                VM_FAULT(FAULT_ILLEGAL, VM_PC, VM_PC);
            }
        }
    }

#ifdef VIRARI_FUZZ_BUDGET
out_of_budget:
    VM_SAVE();
    return 0;
#endif

fault:
    VM_SAVE();
    return report_fault(*m, fault_kind, fault_at, fault_pc);

    [[maybe_unused]] stopped
        :  // only a CONTROLLED run comes here: the record is whole, the run may go on
           VM_SAVE();
    if constexpr (CONTROLLED) control->stopped = stop_reason;
    return 0;

#undef VM_PC
#undef VM_SP
#undef VM_SAVE
#undef VM_FAULT
#undef VM_POP
#undef VM_POP_PAIR
#undef VM_POP_TOP
#undef VM_RELOAD_TOP
#undef VM_PUSH
#undef VM_PUSH_POPPED
#undef VM_CHECK_BYTE
#undef VM_CHECK_WORD
#undef VM_PEEK
#undef VM_REPLACE
#undef VM_SP_POPPED
#undef VM_CHECK
#undef VM_OPERAND_AND_ADVANCE
#undef VM_LENGTH
#undef VM_OP
#undef VM_ILLEGAL
#undef VM_NEXT
#undef VM_BUDGET
#undef VM_STOP_CHECK
}

}  // namespace

int run(Machine* m) {
    if (!m->control) return loop<VIRARI_THREADED_PRODUCT, false, false>(m);
    return m->control->stop_count ? loop<VIRARI_THREADED_PRODUCT, true, true>(m)
                                  : loop<VIRARI_THREADED_PRODUCT, true, false>(m);
}

int run_vm32_switch(Machine* m) {
    if (!m->control) return loop<false, false, false>(m);
    return m->control->stop_count ? loop<false, true, true>(m) : loop<false, true, false>(m);
}

}  // namespace virari
