// The ZR-32 translator.
//
// A block is the straight run of instructions from a start pc up to and including the first
// control transfer (BR, JMP, CALL, RET, LEAVE), stopping before any instruction it does not
// translate (SYS, BCOPY, BFILL, HALT, illegal ones, a long form whose second word lies past
// memory) and after at most BLOCK_MAX_INSNS.  It is compiled on first use into host code in a
// fixed-size code cache (code_cache.h), written through a read+write view and run through a
// read+execute one, never a page both.  When the cache or the block records run out, everything
// is thrown away and translation starts afresh.
//
// Host registers while translated code runs: rbx the Frame (the guest registers without a host
// register of their own live in it), r12 the guest memory, r14 both counters (below), and rbp,
// r13, r15, r8..r11 the guest registers the run's inner loops use most (choose_registers).
//
// Counts.  Every instruction of a block has a fixed cost, so each way out of a block (its
// branches, a fault inside it) adds a constant to r14 that the translator worked out: the
// cycles since the entry from C++ above bit 20, the instructions below it; at a fault, the
// instructions up to and including the faulting one and the cycles of those before it.  RDCYC
// reads r14 plus the counts of the instructions before it in the block.
// Pacing: a block starts by asking whether its largest possible cost would reach the next
// pacing check; if so it does not run, and the instructions around the check are stepped one
// at a time by step() below, which paces (and, in fuzzing builds, ends the run at its budget)
// at exactly the instruction the interpreter would.
//
// Memory.  Every load and store checks the guest address rule inline against constants taken
// from mem_size; a store whose address lies below the end of translated code asks
// wrote_code(), which looks the touched words up in the code map; when translated code was
// hit the block ends after the store and the whole translation is thrown away before the next
// instruction runs, so the guest always runs what memory holds.  Writes by stepped
// instructions are looked up the same way, and so are the bytes a system call wrote, which it
// lists (Machine::call_writes): a call costs the same however much code is translated.
//
// Control flow.  A transfer to a fixed address leaves through a jump that is first pointed at
// a stub returning to run_zr32_translated() and, once the target is translated, patched to
// jump straight to it.  A computed target (RET, LEAVE, a JMP or CALL through registers) is
// looked up inline in the entry table; misses return to run_zr32_translated().
//
// What the guest chooses cannot become host code of its choosing: registers are addressed by
// 4-bit fields, memory is reached only through [r12 + a 32-bit address] after the bounds
// check, host jumps go only to block entries the translator made, and a long form's 32-bit
// immediate, the one place where a guest could place four bytes of its choice in host code,
// is written XORed with a key drawn at start-up and undone by a second instruction.
#include "virari/jit/engines.h"

#include "virari/zr32/zr32.h"

#if VIRARI_HAS_TRANSLATOR

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "virari/core/fault.h"
#include "virari/host/memory.h"
#include "virari/isa/guest_arith.h"
#include "virari/isa/zr32_isa.h"
#include "virari/jit/code_cache.h"
#include "virari/jit/run_frame.h"
#include "virari/jit/x64/emitter.h"
#include "virari/jit/x64/routines.h"
#include "virari/sys/syscall.h"
#include "virari/zr32/pacing.h"

namespace virari {

namespace {

using namespace jit;
using u32 = std::uint32_t;

// Guest bytes from GUEST_BASE whose words may start a block.
constexpr u32 WINDOW_MAX = 16u << 20;
// The code cache and the block records: both bounded.
constexpr std::size_t CACHE_BYTES = 8u << 20;
constexpr u32 MAX_BLOCKS = 1u << 15;
constexpr int BLOCK_MAX_INSNS = 64;
// Host bytes one guest instruction, its stubs included, takes at most (with room to spare).
constexpr std::size_t INSN_ROOM = 600;
constexpr int MAX_STUBS = 4 * BLOCK_MAX_INSNS + 8;

// Why translated code returned.
enum Exit : u32 {
    EXIT_STEP,        // run the instruction at pc by step(): untranslated, or pacing due
    EXIT_LINK,        // a fixed target not yet linked: link_site is the jump to patch
    EXIT_LOOKUP,      // a computed target not in the entry table
    EXIT_FAULT,       // fault_kind, fault_at; pc is the faulting instruction
    EXIT_WROTE_CODE,  // a store hit translated code: throw the translation away
};

enum FaultKind : u32 { FK_SEGV, FK_STACK, FK_ILLEGAL, FK_DIVIDE };

const char* fault_text(u32 kind) {
    switch (kind) {
        case FK_SEGV: return FAULT_SEGV;
        case FK_STACK: return FAULT_STACK;
        case FK_ILLEGAL: return FAULT_ILLEGAL;
        default: return FAULT_DIVIDE_ZR32;
    }
}

struct Translator;

// What translated code reads and writes, at fixed offsets from rbx.
struct Frame {
    u32 r[16];
    std::uint64_t cycles;
    std::int64_t icount;
    std::uint64_t next_check;
    std::uint64_t pace_at;  // the packed count (r14) at which the next pacing check is due
    std::uint8_t* mem;
    void* const* entries;
    std::uint8_t* link_site;  // EXIT_LINK: the end of the rel32 to patch
    Translator* owner;
    u32 pc;
    u32 exit;
    u32 fault_kind;
    u32 fault_at;
    u32 brk;
    u32 code_span;  // translated code lies below GUEST_BASE + code_span
    u32 scratch[2];
};

constexpr std::int32_t reg_at(unsigned i) {
    return std::int32_t(offsetof(Frame, r) + 4 * i);
}
constexpr std::int32_t F_CYCLES = offsetof(Frame, cycles);
constexpr std::int32_t F_ICOUNT = offsetof(Frame, icount);
constexpr std::int32_t F_PACE_AT = offsetof(Frame, pace_at);
constexpr std::int32_t F_MEM = offsetof(Frame, mem);
constexpr std::int32_t F_ENTRIES = offsetof(Frame, entries);
constexpr std::int32_t F_LINK = offsetof(Frame, link_site);
constexpr std::int32_t F_PC = offsetof(Frame, pc);
constexpr std::int32_t F_EXIT = offsetof(Frame, exit);
constexpr std::int32_t F_FAULT_KIND = offsetof(Frame, fault_kind);
constexpr std::int32_t F_FAULT_AT = offsetof(Frame, fault_at);
constexpr std::int32_t F_BRK = offsetof(Frame, brk);
constexpr std::int32_t F_CODE_SPAN = offsetof(Frame, code_span);
constexpr std::int32_t F_SCRATCH = offsetof(Frame, scratch);

// A translated block: the guest words it was made from, marked in the code map.
struct BlockRecord {
    u32 pc;
    u32 words;  // 0 for the stub of an instruction that is always stepped
};

struct Translator {
    Frame f;
    Machine* m;
    Pacing pacing;
    u32 mem_size;
    u32 window_words;
    u32 limit[9];  // mem_size - GUEST_BASE - n: the largest valid (a - GUEST_BASE) for n bytes
    u32 key;       // XORed into long immediates
    CodeCache code;
    void (*enter)(Frame*, const void*);
    std::uint8_t* exit_code;    // stores the counters and returns to C++
    std::uint8_t* lookup_miss;  // pc = eax, EXIT_LOOKUP
    void** entries;             // host entry of the block starting at each window word
    std::uint8_t host_reg[16];  // the host register that holds each guest register, or IN_FRAME
    std::uint8_t* code_map;     // 1 for each window word inside a translated block
    BlockRecord* blocks;
    u32 block_count;
    bool flush_pending;
    bool ready;    // this run's registers are chosen and the shared routines emitted
    bool no_code;  // the host refused the code space: every instruction is stepped
};

// Guest registers live in the Frame, except those given one of these host registers for the
// run (chosen by choose_registers): rbp and r13 survive calls, r8..r11 are saved around them.
constexpr std::uint8_t IN_FRAME = 0xFF;
constexpr Reg GUEST_HOSTS[] = {RBP, R13, R15, R8, R9, R10, R11};

// The word index of guest address a in the window, rotated so that a misaligned address or one
// below GUEST_BASE comes out at 2^30 or more: one comparison with the window's size.
constexpr u32 window_index(u32 a) {
    const u32 at = a - GUEST_BASE;
    return at >> 2 | at << 30;
}

// Whether guest bytes [a, a + n) (inside memory) overlap translated code; if so the translation
// is thrown away before the next instruction runs.
bool note_write(Translator& t, u32 a, std::uint64_t n) {
    const u32 span = t.f.code_span;
    if (n == 0 || a - GUEST_BASE >= span) return false;
    const u32 first = (a - GUEST_BASE) >> 2;
    const u32 last = u32(std::min<std::uint64_t>((a - GUEST_BASE + n - 1) >> 2, (span - 1) >> 2));
    for (u32 i = first; i <= last; ++i) {
        if (t.code_map[i]) {
            t.flush_pending = true;
            return true;
        }
    }
    return false;
}

// Called by translated code after a store below the end of translated code.
u32 wrote_code(Frame* f, u32 a, u32 n) {
    return note_write(*f->owner, a, n) ? 1u : 0u;
}

void flush(Translator& t) {
    for (u32 i = 0; i < t.block_count; ++i) {
        const BlockRecord& b = t.blocks[i];
        const u32 at = (b.pc - GUEST_BASE) >> 2;
        t.entries[at] = nullptr;
        if (b.words) std::memset(t.code_map + at, 0, b.words);
    }
    t.block_count = 0;
    code_cache_flush(t.code);
    t.f.code_span = 0;
    t.f.link_site = nullptr;
    t.flush_pending = false;
}

// ---- code emission ----

// A piece of code placed after the block's body, reached by a rel32 jump from it.
struct Stub {
    enum Kind : std::uint8_t { FAULT, WROTE, LINK } kind;
    bool at_from_eax;    // FAULT: the fault address is in eax (else `value`)
    bool pc_from_edi;    // WROTE: the new pc is in edi (else `value`)
    std::uint8_t* from;  // end of the rel32 that jumps here
    std::uint8_t* resume;
    u32 fault_kind;
    u32 value;
    u32 pc;
    u32 icount_add;
    u32 cycles_add;
    u32 bytes;  // WROTE: store size
};

struct BlockBuilder {
    Translator& t;
    Emitter e;
    Stub stubs[MAX_STUBS];
    int stub_count = 0;
    u32 start_pc;
    std::uint8_t* entry;
};

// Both counters live in r14 while translated code runs, counted from zero at each entry:
// cycles above bit CYCLE_SHIFT, instructions below, so that one add counts a way out of a
// block.  The instructions of one entry stay far below 2^CYCLE_SHIFT: every block asks for the
// pacing check, at most PACE_INTERVAL cycles on, and no instruction costs less than a cycle.
constexpr unsigned CYCLE_SHIFT = 20;

// n instructions and c cycles as one addend of r14 (c stays below 2^11: a block's cost).
constexpr u32 packed(u32 n, u32 c) {
    return c << CYCLE_SHIFT | n;
}

void add_counts(Emitter& e, u32 n, u32 c) {
    if (n | c) alu_imm(e, true, ADD, R14, packed(n, c));
}

void jump_to(Emitter& e, const std::uint8_t* target) {
    jmp_rel32(e);
    if (!e.full) patch_rel32(e.at, target);
}

Stub& new_stub(BlockBuilder& b, Stub::Kind kind) {
    static Stub overflow;  // never used: MAX_STUBS covers a full block
    if (b.stub_count >= MAX_STUBS) {
        b.e.full = true;
        return overflow;
    }
    Stub& s = b.stubs[b.stub_count++];
    s = Stub{};
    s.kind = kind;
    s.from = b.e.at;
    return s;
}

// jcc to a fault stub: the instruction at pc faults with kind at eax (or at `at`).
void fault_if(BlockBuilder& b, Cond cc, u32 kind, u32 pc, u32 n_before, u32 c_before,
              bool at_from_eax, u32 at = 0) {
    jcc_rel32(b.e, cc);
    Stub& s = new_stub(b, Stub::FAULT);
    s.fault_kind = kind;
    s.at_from_eax = at_from_eax;
    s.value = at;
    s.pc = pc;
    s.icount_add = n_before + 1;
    s.cycles_add = c_before;
}

// A 32-bit constant into a register; a long form's immediate is never written as itself.
void load_const(BlockBuilder& b, unsigned reg, u32 value, bool guest_chosen) {
    if (value == 0) {
        alu_reg(b.e, false, XOR, reg, reg);
    } else if (guest_chosen) {
        mov_imm32(b.e, reg, value ^ b.t.key);
        alu_imm(b.e, false, XOR, reg, b.t.key);
    } else {
        mov_imm32(b.e, reg, value);
    }
}

// Guest register `guest` into host register `host`.
void load_reg(BlockBuilder& b, unsigned host, unsigned guest) {
    const std::uint8_t own = b.t.host_reg[guest];
    if (guest == 0)
        alu_reg(b.e, false, XOR, host, host);
    else if (own != IN_FRAME)
        mov_reg(b.e, false, host, own);
    else
        mov_load(b.e, false, host, RBX, reg_at(guest));
}
// Host register `host` into guest register `guest` (nothing for r0).
void put_reg(BlockBuilder& b, unsigned guest, unsigned host) {
    const std::uint8_t own = b.t.host_reg[guest];
    if (guest == 0) return;
    if (own != IN_FRAME)
        mov_reg(b.e, false, own, host);
    else
        mov_store(b.e, false, RBX, reg_at(guest), host);
}
void put_const(BlockBuilder& b, unsigned guest, u32 value) {
    const std::uint8_t own = b.t.host_reg[guest];
    if (guest == 0) return;
    if (own != IN_FRAME)
        mov_imm32(b.e, own, value);
    else
        mov_mem_imm32(b.e, RBX, reg_at(guest), value);
}

struct Insn {
    unsigned op, rd, rs1, rs2;
    u32 imm, pc, next_pc, w;
    bool is_long;
    u32 n_before, c_before;  // instructions and cycles of the block before this one
};

// ecx = B = r[rs2] + imm.
void operand_b(BlockBuilder& b, const Insn& in) {
    if (in.rs2 == 0) {
        load_const(b, RCX, in.imm, in.is_long);
        return;
    }
    load_reg(b, RCX, in.rs2);
    if (in.imm == 0) return;
    if (in.is_long) {
        load_const(b, RDX, in.imm, true);
        alu_reg(b.e, false, ADD, RCX, RDX);
    } else {
        alu_imm(b.e, false, ADD, RCX, in.imm);
    }
}

// eax = A, ecx = B.
void operands(BlockBuilder& b, const Insn& in) {
    load_reg(b, RAX, in.rs1);
    operand_b(b, in);
}

// The host register that holds guest register g: its own, or `temp` loaded with it.
unsigned value_of(BlockBuilder& b, unsigned temp, unsigned g) {
    const std::uint8_t own = b.t.host_reg[g];
    if (g != 0 && own != IN_FRAME) return own;
    load_reg(b, temp, g);
    return temp;
}

// eax = A op B, for the two-operand ALU group (ADD gives S).
void alu_ab(BlockBuilder& b, const Insn& in, Alu op) {
    const std::uint8_t own = b.t.host_reg[in.rs1];
    if (op == ADD && in.rs2 == 0 && !in.is_long && in.rs1 != 0 && own != IN_FRAME) {
        lea(b.e, false, RAX, own, std::int32_t(in.imm));
        return;
    }
    load_reg(b, RAX, in.rs1);
    if (in.rs2 == 0 && !in.is_long) {
        // Adding, subtracting, or-ing or xor-ing 0 leaves A as it is; and-ing it does not.
        if (in.imm != 0 || op == CMP || op == AND) alu_imm(b.e, false, op, RAX, in.imm);
        return;
    }
    if (in.imm == 0) {
        alu_reg(b.e, false, op, RAX, value_of(b, RCX, in.rs2));
        return;
    }
    operand_b(b, in);
    alu_reg(b.e, false, op, RAX, RCX);
}

void store_result(BlockBuilder& b, const Insn& in, unsigned host) {
    put_reg(b, in.rd, host);
}

// The bounds check of an n-byte access at eax: esi = eax - GUEST_BASE, a fault when past the
// limit (the check of the interpreter, with the same kind, address and pc).
void check_access(BlockBuilder& b, const Insn& in, u32 n, u32 kind = FK_SEGV) {
    lea(b.e, false, RSI, RAX, -std::int32_t(GUEST_BASE));
    alu_imm(b.e, false, CMP, RSI, b.t.limit[n]);
    fault_if(b, CC_A, kind, in.pc, in.n_before, in.c_before, true);
}

// After a store of n bytes at esi + GUEST_BASE: below the end of translated code, ask.
// A hit ends the block with the instruction complete and the pc at `new_pc` (or edi).
void check_code_write(BlockBuilder& b, const Insn& in, u32 n, u32 cost, bool pc_from_edi,
                      u32 new_pc) {
    alu_mem(b.e, false, CMP, RSI, RBX, F_CODE_SPAN);
    jcc_rel32(b.e, CC_B);
    Stub& s = new_stub(b, Stub::WROTE);
    s.resume = b.e.at;
    s.bytes = n;
    s.pc_from_edi = pc_from_edi;
    s.value = new_pc;
    s.icount_add = in.n_before + 1;
    s.cycles_add = in.c_before + cost;
}

// Leaves the block for the fixed guest address `target` with the counts added.
void exit_to(BlockBuilder& b, u32 target, u32 n, u32 c) {
    add_counts(b.e, n, c);
    const u32 index = window_index(target);
    const std::uint8_t* known = nullptr;
    if (target == b.start_pc)
        known = b.entry;
    else if (index < b.t.window_words && b.t.entries[index])
        known = writable_view(b.t.code, b.t.entries[index]);
    if (known) {
        jump_to(b.e, known);
        return;
    }
    jmp_rel32(b.e);
    Stub& s = new_stub(b, Stub::LINK);
    s.value = target;
}

// Leaves the block for the guest address in eax, through the entry table.
void exit_computed(BlockBuilder& b, u32 n, u32 c) {
    Emitter& e = b.e;
    add_counts(e, n, c);
    mov_reg(e, false, RCX, RAX);
    lea(e, false, RCX, RCX, -std::int32_t(GUEST_BASE));
    op_reg(e, false, {0xC1}, 1, RCX);  // ror ecx, 2
    put8(e, 2);
    alu_imm(e, false, CMP, RCX, b.t.window_words);
    jcc_rel32(e, CC_AE);
    if (!e.full) patch_rel32(e.at, b.t.lookup_miss);
    mov_load(e, true, RDX, RBX, F_ENTRIES);
    op_sib(e, true, {0x8B}, RDX, RDX, RCX, 8);  // mov rdx, [rdx + rcx*8]
    op_reg(e, true, {0x85}, RDX, RDX);          // test rdx, rdx
    jcc_rel32(e, CC_E);
    if (!e.full) patch_rel32(e.at, b.t.lookup_miss);
    op_reg(e, false, {0xFF}, 4, RDX);  // jmp rdx
}

// mov [r12 + rax], reg of `bytes` bytes (a byte store not from bpl, sil or dil).
void store_to_guest(Emitter& e, unsigned reg, u32 bytes) {
    if (bytes == 2) put8(e, 0x66);
    op_sib(e, false, {std::uint8_t(bytes == 1 ? 0x88 : 0x89)}, reg, R12, RAX, 1);
}

// n = r13 - 4 into eax with the push checks (break, then memory); esi = n - GUEST_BASE.
void push_checks(BlockBuilder& b, const Insn& in) {
    load_reg(b, RAX, 13);
    alu_imm(b.e, false, SUB, RAX, 4);
    alu_mem(b.e, false, CMP, RAX, RBX, F_BRK);
    fault_if(b, CC_B, FK_STACK, in.pc, in.n_before, in.c_before, true);
    check_access(b, in, 4);
}

// Whether the translator compiles this instruction (the rest are stepped).
bool translatable(unsigned op, unsigned rd) {
    if (op >= 1 && op <= 31) return true;
    if (op == isa::ZR32_BR) return rd < unsigned(isa::ZR32_COND_COUNT);
    return (op >= isa::ZR32_CALL && op <= isa::ZR32_POP) ||
           (op >= isa::ZR32_CPUID && op <= isa::ZR32_CLR);
}

Cond branch_cond(unsigned c) {
    switch (c) {
        case isa::COND_BEQ: return CC_E;
        case isa::COND_BNE: return CC_NE;
        case isa::COND_BLT: return CC_L;
        case isa::COND_BGE: return CC_GE;
        case isa::COND_BLE: return CC_LE;
        case isa::COND_BGT: return CC_G;
        case isa::COND_BLTU: return CC_B;
        case isa::COND_BGEU: return CC_AE;
        case isa::COND_BLEU: return CC_BE;
        default: return CC_A;  // BGTU
    }
}

// rd = rs1 op B straight in rd's host register, for a two-operand host instruction `opcode`
// (op reg, r/m) that computes the same: false (nothing emitted) when rd has no host register
// of its own or is the B register (which the first move would overwrite).
bool alu_in_place(BlockBuilder& b, const Insn& in, std::initializer_list<std::uint8_t> opcode) {
    const std::uint8_t own = b.t.host_reg[in.rd];
    if (in.rd == 0 || own == IN_FRAME || (in.rd == in.rs2 && in.rd != in.rs1)) return false;
    unsigned src;
    if (in.rs2 != 0 && in.imm == 0) {
        src = value_of(b, RCX, in.rs2);
    } else {
        operand_b(b, in);
        src = RCX;
    }
    if (in.rd != in.rs1) load_reg(b, own, in.rs1);
    op_reg(b.e, false, opcode, own, src);
    return true;
}

// Emits one instruction; returns true when it ends the block.
bool emit_insn(BlockBuilder& b, const Insn& in) {
    Emitter& e = b.e;
    const unsigned op = in.op;
    const u32 cost = in.w + isa::zr32_op(op).extra;
    const u32 n_after = in.n_before + 1, c_after = in.c_before + cost;
    switch (op) {
        case isa::ZR32_ADD:
        case isa::ZR32_SUB:
        case isa::ZR32_AND:
        case isa::ZR32_OR:
        case isa::ZR32_XOR: {
            if (in.rd == 0) return false;
            const Alu alu = op == isa::ZR32_ADD   ? ADD
                            : op == isa::ZR32_SUB ? SUB
                            : op == isa::ZR32_AND ? AND
                            : op == isa::ZR32_OR  ? OR
                                                  : XOR;
            const std::uint8_t own = b.t.host_reg[in.rd];
            if (in.rd == in.rs1 && in.rs2 == 0 && !in.is_long && own != IN_FRAME) {
                alu_imm(e, false, alu, own, in.imm);  // r = r op imm, in place
                return false;
            }
            if (alu_in_place(b, in, {std::uint8_t(alu << 3 | 3)})) return false;
            alu_ab(b, in, alu);
            store_result(b, in, RAX);
            return false;
        }
        case isa::ZR32_RSUB:
            if (in.rd == 0) return false;
            operands(b, in);
            alu_reg(e, false, SUB, RCX, RAX);
            store_result(b, in, RCX);
            return false;
        case isa::ZR32_MUL:
            if (in.rd == 0) return false;
            if (alu_in_place(b, in, {0x0F, 0xAF})) return false;  // imul
            operands(b, in);
            op_reg(e, false, {0x0F, 0xAF}, RAX, RCX);  // imul eax, ecx
            store_result(b, in, RAX);
            return false;
        case isa::ZR32_DIV:
        case isa::ZR32_REM:
        case isa::ZR32_DIVU:
        case isa::ZR32_REMU: {
            operands(b, in);
            op_reg(e, false, {0x85}, RCX, RCX);  // test ecx, ecx
            fault_if(b, CC_E, FK_DIVIDE, in.pc, in.n_before, in.c_before, false, in.pc);
            const bool remainder = op == isa::ZR32_REM || op == isa::ZR32_REMU;
            if (op == isa::ZR32_DIVU || op == isa::ZR32_REMU) {
                alu_reg(e, false, XOR, RDX, RDX);
                op_reg(e, false, {0xF7}, 6, RCX);  // div ecx
            } else {
                // x / -1 would trap on the host for 0x80000000: -x and 0, as the guest defines.
                alu_imm(e, false, CMP, RCX, 0xFFFFFFFFu);
                jcc_rel32(e, CC_NE);
                std::uint8_t* to_divide = e.at;
                if (remainder)
                    alu_reg(e, false, XOR, RDX, RDX);
                else
                    op_reg(e, false, {0xF7}, 3, RAX);  // neg eax
                jmp_rel32(e);
                std::uint8_t* to_done = e.at;
                if (!e.full) patch_rel32(to_divide, e.at);
                put8(e, 0x99);                     // cdq
                op_reg(e, false, {0xF7}, 7, RCX);  // idiv ecx
                if (!e.full) patch_rel32(to_done, e.at);
            }
            store_result(b, in, remainder ? RDX : RAX);
            return false;
        }
        case isa::ZR32_SHL:
        case isa::ZR32_SRA:
        case isa::ZR32_SRL:
            if (in.rd == 0) return false;
            operands(b, in);
            shift_cl(e, op == isa::ZR32_SHL ? SHL : op == isa::ZR32_SRA ? SAR : SHR, RAX);
            store_result(b, in, RAX);
            return false;
        case isa::ZR32_SXB:
            if (in.rd == 0) return false;
            operands(b, in);
            alu_reg(e, false, ADD, RAX, RCX);
            op_reg(e, false, {0x0F, 0xBE}, RAX, RAX);  // movsx eax, al
            store_result(b, in, RAX);
            return false;
        case isa::ZR32_SEQ:
        case isa::ZR32_SNE:
        case isa::ZR32_SLT:
        case isa::ZR32_SLE:
        case isa::ZR32_SGT:
        case isa::ZR32_SGE:
        case isa::ZR32_SLTU:
        case isa::ZR32_SGEU: {
            if (in.rd == 0) return false;
            static constexpr Cond set_cond[] = {CC_E, CC_NE, CC_L, CC_LE, CC_G, CC_GE, CC_B, CC_AE};
            alu_ab(b, in, CMP);
            op_reg(e, false, {0x0F, std::uint8_t(0x90 | set_cond[op - isa::ZR32_SEQ])}, 0, RAX);
            op_reg(e, false, {0x0F, 0xB6}, RAX, RAX);  // movzx eax, al
            store_result(b, in, RAX);
            return false;
        }
        case isa::ZR32_LB:
        case isa::ZR32_LBU:
        case isa::ZR32_LH:
        case isa::ZR32_LHU:
        case isa::ZR32_LW: {
            const u32 n = op == isa::ZR32_LW ? 4 : op >= isa::ZR32_LH ? 2 : 1;
            alu_ab(b, in, ADD);
            check_access(b, in, n);
            if (in.rd == 0) return false;
            // Straight into the destination's host register when it has one.
            const unsigned to =
                b.t.host_reg[in.rd] != IN_FRAME ? unsigned(b.t.host_reg[in.rd]) : unsigned(RAX);
            switch (op) {
                case isa::ZR32_LB: op_sib(e, false, {0x0F, 0xBE}, to, R12, RAX, 1); break;
                case isa::ZR32_LBU: op_sib(e, false, {0x0F, 0xB6}, to, R12, RAX, 1); break;
                case isa::ZR32_LH: op_sib(e, false, {0x0F, 0xBF}, to, R12, RAX, 1); break;
                case isa::ZR32_LHU: op_sib(e, false, {0x0F, 0xB7}, to, R12, RAX, 1); break;
                default: op_sib(e, false, {0x8B}, to, R12, RAX, 1); break;
            }
            if (to == RAX) store_result(b, in, RAX);
            return false;
        }
        case isa::ZR32_SB:
        case isa::ZR32_SH:
        case isa::ZR32_SW: {
            const u32 n = op == isa::ZR32_SW ? 4 : op == isa::ZR32_SH ? 2 : 1;
            alu_ab(b, in, ADD);
            check_access(b, in, n);
            unsigned value = value_of(b, RDX, in.rd);
            if (n == 1 && value >= RSP && value <= RDI) {
                mov_reg(e, false, RDX, value);  // without a REX prefix these name ah..bh
                value = RDX;
            }
            store_to_guest(e, value, n);
            check_code_write(b, in, n, cost, false, in.next_pc);
            return false;
        }
        case isa::ZR32_BR: {
            const u32 target = in.is_long ? in.imm : in.pc + (in.imm << 2);
            if (in.rd == isa::COND_BRA) {
                exit_to(b, target, n_after, c_after + 1);
                return true;
            }
            const unsigned x = value_of(b, RAX, in.rs1);
            if (in.rs2 == 0)
                alu_imm(e, false, CMP, x, 0);
            else
                alu_reg(e, false, CMP, x, value_of(b, RCX, in.rs2));
            jcc_rel32(e, branch_cond(in.rd));
            std::uint8_t* to_taken = e.at;
            exit_to(b, in.next_pc, n_after, c_after);
            if (!e.full) patch_rel32(to_taken, e.at);
            exit_to(b, target, n_after, c_after + 1);
            return true;
        }
        case isa::ZR32_CALL: {
            const bool fixed = in.rs1 == 0 && in.rs2 == 0;
            if (!fixed) {
                operands(b, in);
                alu_reg(e, false, ADD, RAX, RCX);
                mov_reg(e, false, RDI, RAX);
            }
            push_checks(b, in);
            load_const(b, RDX, in.next_pc, true);
            store_to_guest(e, RDX, 4);
            put_reg(b, 13, RAX);
            check_code_write(b, in, 4, cost, !fixed, in.imm);
            if (fixed) {
                exit_to(b, in.imm, n_after, c_after);
            } else {
                mov_reg(e, false, RAX, RDI);
                exit_computed(b, n_after, c_after);
            }
            return true;
        }
        case isa::ZR32_JMP:
            if (in.rs1 == 0 && in.rs2 == 0) {
                exit_to(b, in.imm, n_after, c_after);
                return true;
            }
            operands(b, in);
            alu_reg(e, false, ADD, RAX, RCX);
            exit_computed(b, n_after, c_after);
            return true;
        case isa::ZR32_RET:
            load_reg(b, RAX, 13);
            check_access(b, in, 4);
            operand_b(b, in);
            op_sib(e, false, {0x8B}, RDX, R12, RAX, 1);  // the return address
            alu_imm(e, false, ADD, RAX, 4);
            alu_reg(e, false, ADD, RAX, RCX);
            put_reg(b, 13, RAX);
            mov_reg(e, false, RAX, RDX);
            exit_computed(b, n_after, c_after);
            return true;
        case isa::ZR32_LEAVE:
            load_reg(b, RAX, 12);
            check_access(b, in, 8);
            op_sib(e, false, {0x8B}, RCX, R12, RAX, 1);
            put_reg(b, 12, RCX);
            alu_imm(e, false, ADD, RAX, 4);
            op_sib(e, false, {0x8B}, RDX, R12, RAX, 1);
            alu_imm(e, false, ADD, RAX, 4);
            put_reg(b, 13, RAX);
            mov_reg(e, false, RAX, RDX);
            exit_computed(b, n_after, c_after);
            return true;
        case isa::ZR32_ENTER:
            operand_b(b, in);  // the frame size, from the registers before the instruction
            push_checks(b, in);
            load_reg(b, RDX, 12);
            store_to_guest(e, RDX, 4);
            put_reg(b, 12, RAX);
            alu_reg(e, false, SUB, RAX, RCX);  // the new r13
            alu_mem(e, false, CMP, RAX, RBX, F_BRK);
            fault_if(b, CC_B, FK_STACK, in.pc, in.n_before, in.c_before, true);
            alu_imm(e, false, CMP, RAX, GUEST_BASE);
            fault_if(b, CC_B, FK_STACK, in.pc, in.n_before, in.c_before, true);
            put_reg(b, 13, RAX);
            check_code_write(b, in, 4, cost, false, in.next_pc);
            return false;
        case isa::ZR32_PUSH:
            operands(b, in);
            alu_reg(e, false, ADD, RAX, RCX);
            mov_reg(e, false, RDI, RAX);  // S, formed before r13 changes
            push_checks(b, in);
            store_to_guest(e, RDI, 4);
            put_reg(b, 13, RAX);
            check_code_write(b, in, 4, cost, false, in.next_pc);
            return false;
        case isa::ZR32_POP:
            load_reg(b, RAX, 13);
            check_access(b, in, 4);
            op_sib(e, false, {0x8B}, RDX, R12, RAX, 1);
            alu_imm(e, false, ADD, RAX, 4);
            put_reg(b, 13, RAX);
            store_result(b, in, RDX);  // last: POP r13 takes the popped word
            return false;
        case isa::ZR32_CPUID: put_const(b, in.rd, isa::ZR32_CPUID_VALUE); return false;
        case isa::ZR32_RDCYC:
            if (in.rd) {
                // The cycles of this entry so far, with what the block ran before it, on top
                // of the count at entry (the instructions' field taken along so that a borrow
                // from a skip's subtraction lands right).
                lea(e, true, RAX, R14, std::int32_t(packed(in.n_before, in.c_before)));
                op_reg(e, true, {0xC1}, SHR, RAX);
                put8(e, CYCLE_SHIFT);
                alu_mem(e, false, ADD, RAX, RBX, F_CYCLES);
                store_result(b, in, RAX);
            }
            return false;
        case isa::ZR32_CLR: put_const(b, in.rd, 0); return false;
        default:  // NOP
            return false;
    }
}

// A conditional branch over `skipped` instructions of its block (skippable()): not taken, the
// block goes on; taken, the counts drop what the skipped instructions would have added to the
// constants every later exit adds (and gain the taken branch's extra cycle), and the code
// jumps to the target's.  Returns the end of that jump's rel32, patched once the target's code
// is placed.  The block's largest cost stays its straight run's: skipping costs at least one
// cycle and the taken branch adds one.
std::uint8_t* emit_skip(BlockBuilder& b, const Insn& in, u32 skipped, u32 skipped_cycles) {
    Emitter& e = b.e;
    const unsigned x = value_of(b, RAX, in.rs1);
    if (in.rs2 == 0)
        alu_imm(e, false, CMP, x, 0);
    else
        alu_reg(e, false, CMP, x, value_of(b, RCX, in.rs2));
    jcc_rel32(e, Cond(branch_cond(in.rd) ^ 1));  // not taken: on
    std::uint8_t* to_next = e.at;
    alu_imm(e, true, SUB, R14, packed(skipped, skipped_cycles - 1));
    jmp_rel32(e);
    std::uint8_t* to_target = e.at;
    if (!e.full) patch_rel32(to_next, e.at);
    return to_target;
}

// Whether an instruction computes a register and nothing else: it cannot fault, touches no
// memory and reads no counter.
bool computes_only(unsigned op) {
    return (op >= isa::ZR32_ADD && op <= isa::ZR32_SGEU &&
            !(op >= isa::ZR32_DIV && op <= isa::ZR32_REMU)) ||
           op == isa::ZR32_CPUID || op == isa::ZR32_NOP || op == isa::ZR32_CLR;
}

// A conditional branch over one instruction that only computes a register (not one the branch
// reads), without a host branch: the instruction runs either way, and when the guest branch is
// taken its register and the counts are put back with conditional moves, as if it had been
// skipped.  A branch the guest takes at random then costs the host no misprediction.
void emit_select(BlockBuilder& b, const Insn& br, const Insn& skipped) {
    Emitter& e = b.e;
    const u32 skipped_cycles = skipped.w + isa::zr32_op(skipped.op).extra;
    const bool writes = skipped.rd != 0 && isa::zr32_op(skipped.op).writes_rd;
    if (writes) load_reg(b, RSI, skipped.rd);  // the value a taken branch keeps
    emit_insn(b, skipped);
    const unsigned x = value_of(b, RAX, br.rs1);
    if (br.rs2 == 0)
        alu_imm(e, false, CMP, x, 0);
    else
        alu_reg(e, false, CMP, x, value_of(b, RCX, br.rs2));
    // From here on nothing may change the flags: mov, lea and cmov only.
    const std::uint8_t taken = std::uint8_t(0x40 | branch_cond(br.rd));
    if (writes) {
        const std::uint8_t own = b.t.host_reg[skipped.rd];
        if (own != IN_FRAME) {
            op_reg(e, false, {0x0F, taken}, own, RSI);  // cmovcc own, esi
        } else {
            mov_load(e, false, RAX, RBX, reg_at(skipped.rd));
            op_reg(e, false, {0x0F, taken}, RAX, RSI);
            mov_store(e, false, RBX, reg_at(skipped.rd), RAX);
        }
    }
    lea(e, true, RDX, R14, -std::int32_t(packed(1, skipped_cycles - 1)));
    op_reg(e, true, {0x0F, taken}, R14, RDX);
}

// frame[disp] = a guest-derived value, never written into host code as itself (uses eax).
void store_guest_value(BlockBuilder& b, std::int32_t disp, u32 value) {
    load_const(b, RAX, value, true);
    mov_store(b.e, false, RBX, disp, RAX);
}

// Stores (or reloads) the guest registers held in host registers that a call clobbers.
void spill_caller_saved(BlockBuilder& b, bool store) {
    for (unsigned g = 1; g < 16; ++g) {
        const std::uint8_t h = b.t.host_reg[g];
        if (h == IN_FRAME || is_callee_saved(HOST_ABI, h)) continue;
        if (store)
            mov_store(b.e, false, RBX, reg_at(g), h);
        else
            mov_load(b.e, false, h, RBX, reg_at(g));
    }
}

// The stub's code: records the exit and leaves through exit_code.
void emit_stub(BlockBuilder& b, const Stub& s) {
    Emitter& e = b.e;
    if (!e.full) patch_rel32(s.from, e.at);
    switch (s.kind) {
        case Stub::FAULT:
            add_counts(e, s.icount_add, s.cycles_add);
            if (s.at_from_eax)
                mov_store(e, false, RBX, F_FAULT_AT, RAX);
            else
                store_guest_value(b, F_FAULT_AT, s.value);
            mov_mem_imm32(e, RBX, F_FAULT_KIND, s.fault_kind);
            store_guest_value(b, F_PC, s.pc);
            mov_mem_imm32(e, RBX, F_EXIT, EXIT_FAULT);
            break;
        case Stub::WROTE: {
            // wrote_code(frame, esi + GUEST_BASE, bytes), keeping eax and edi for the way back.
            mov_store(e, false, RBX, F_SCRATCH, RAX);
            mov_store(e, false, RBX, F_SCRATCH + 4, RDI);
            spill_caller_saved(b, true);
            lea(e, false, HOST_ABI.args[1], RSI, std::int32_t(GUEST_BASE));
            mov_reg(e, true, HOST_ABI.args[0], RBX);
            mov_imm32(e, HOST_ABI.args[2], s.bytes);
            emit_helper_call(e, reinterpret_cast<const void*>(&wrote_code));
            op_reg(e, false, {0x85}, RAX, RAX);
            spill_caller_saved(b, false);
            mov_load(e, false, RAX, RBX, F_SCRATCH);
            mov_load(e, false, RDI, RBX, F_SCRATCH + 4);
            jcc_rel32(e, CC_E);
            if (!e.full) patch_rel32(e.at, s.resume);
            add_counts(e, s.icount_add, s.cycles_add);
            if (s.pc_from_edi)
                mov_store(e, false, RBX, F_PC, RDI);
            else
                store_guest_value(b, F_PC, s.value);
            mov_mem_imm32(e, RBX, F_EXIT, EXIT_WROTE_CODE);
            break;
        }
        case Stub::LINK:
            store_guest_value(b, F_PC, s.value);
            mov_imm64(e, RAX, reinterpret_cast<std::uint64_t>(s.from));
            mov_store(e, true, RBX, F_LINK, RAX);
            mov_mem_imm32(e, RBX, F_EXIT, EXIT_LINK);
            break;
    }
    jump_to(e, b.t.exit_code);
}

// The code of a pc whose instruction is stepped (always, or when pacing is due).
void emit_step_exit(BlockBuilder& b, u32 pc) {
    store_guest_value(b, F_PC, pc);
    mov_mem_imm32(b.e, RBX, F_EXIT, EXIT_STEP);
    jump_to(b.e, b.t.exit_code);
}

bool fits(const Translator& t, u32 a, u32 n) {
    return a >= GUEST_BASE && std::uint64_t{a} + n <= t.mem_size;
}

// The instruction at `at` as the translator sees it; false when it is not translated (or a
// long form's second word lies past memory or the window).
bool decode_at(const Translator& t, u32 at, Insn& in) {
    const u32 window_end = GUEST_BASE + 4 * t.window_words;
    if (!fits(t, at, 4) || at + 4 > window_end) return false;
    const u32 word = load_u32(t.f.mem + at);
    in = Insn{};
    in.op = isa::zr32_opcode(word);
    in.rd = isa::zr32_rd(word);
    in.rs1 = isa::zr32_rs1(word);
    in.rs2 = isa::zr32_rs2(word);
    in.is_long = isa::zr32_long(word);
    in.w = in.is_long ? 2 : 1;
    if (in.is_long && (!fits(t, at, 8) || at + 8 > window_end)) return false;
    if (!translatable(in.op, in.rd)) return false;
    in.imm = in.is_long ? load_u32(t.f.mem + at + 4) : isa::zr32_imm13(word);
    in.pc = at;
    in.next_pc = at + 4 * in.w;
    return true;
}

bool transfers_control(unsigned op) {
    return op == isa::ZR32_BR || op == isa::ZR32_JMP || op == isa::ZR32_CALL ||
           op == isa::ZR32_RET || op == isa::ZR32_LEAVE;
}

// Instructions a conditional branch may skip and stay inside its block.
constexpr u32 SKIP_MAX = 8;

// A short conditional branch forward over at most SKIP_MAX plain instructions (none of them a
// control transfer) stays inside the block: its taken path jumps to the target's code in the
// block.  Returns the number of instructions and cycles skipped (0 when the branch ends the
// block as usual).
u32 skippable(const Translator& t, const Insn& br, u32 room, u32& skipped_cycles) {
    if (br.op != isa::ZR32_BR || br.is_long || br.rd == isa::COND_BRA) return 0;
    const u32 target = br.pc + (br.imm << 2);
    if (target <= br.next_pc || target - br.next_pc > 4 * 2 * SKIP_MAX) return 0;
    u32 at = br.next_pc, n = 0, c = 0;
    while (at < target) {
        Insn in;
        if (n == SKIP_MAX || n == room || !decode_at(t, at, in) || transfers_control(in.op))
            return 0;
        ++n;
        c += in.w + isa::zr32_op(in.op).extra;
        at = in.next_pc;
    }
    if (at != target) return 0;  // the target is a long form's second word
    skipped_cycles = c;
    return n;
}

// Translates the block at pc (in the window) into the cache; nullptr when the cache or the
// records ran out (the caller flushes and tries again).
void* translate(Translator& t, u32 pc) {
    if (t.block_count >= MAX_BLOCKS || code_cache_room(t.code) < INSN_ROOM * (BLOCK_MAX_INSNS + 4))
        return nullptr;
    BlockBuilder b{t, code_cache_emitter(t.code), {}, 0, pc, t.code.free};
    Emitter& e = b.e;

    // The pacing question, its cost patched in at the end: lea rax, [r14 + max]; cmp; jae.
    lea(e, true, RAX, R14, 0x7FFFFFFF);
    std::uint8_t* max_cost_at = e.at - 4;
    alu_mem(e, true, CMP, RAX, RBX, F_PACE_AT);
    jcc_rel32(e, CC_AE);
    std::uint8_t* to_pace = e.at;

    u32 at = pc, count = 0, cycles = 0;
    bool ended = false;
    // Taken forward branches inside the block: where they land and the jump to point there.
    struct Skip {
        u32 target;
        std::uint8_t* jump;
    } skips[BLOCK_MAX_INSNS];
    int skip_count = 0;
    const auto land = [&] {
        for (int i = 0; i < skip_count; ++i)
            if (skips[i].target == at && !e.full) patch_rel32(skips[i].jump, e.at);
    };
    while (!ended && count < u32(BLOCK_MAX_INSNS)) {
        land();
        Insn in;
        if (!decode_at(t, at, in)) break;
        in.n_before = count;
        in.c_before = cycles;
        u32 skipped_cycles = 0;
        const u32 skipped = skippable(t, in, u32(BLOCK_MAX_INSNS) - count - 1, skipped_cycles);
        Insn next;
        if (skipped == 1 && decode_at(t, in.next_pc, next) && computes_only(next.op) &&
            next.rd != in.rs1 && next.rd != in.rs2) {
            next.n_before = count + 1;
            next.c_before = cycles + in.w;
            emit_select(b, in, next);
            count += 2;
            cycles += in.w + next.w + isa::zr32_op(next.op).extra;
            at = next.next_pc;
            continue;
        }
        if (skipped) {
            skips[skip_count++] =
                Skip{in.pc + (in.imm << 2), emit_skip(b, in, skipped, skipped_cycles)};
        } else {
            ended = emit_insn(b, in);
        }
        ++count;
        cycles += in.w + isa::zr32_op(in.op).extra;
        at = in.next_pc;
    }
    land();  // a skip to the instruction after the block's last
    if (count == 0) {
        e.at = b.entry;  // nothing translatable: the pc is stepped
        emit_step_exit(b, pc);
    } else {
        if (!ended) exit_to(b, at, count, cycles);
        for (int i = 0; i < b.stub_count; ++i) emit_stub(b, b.stubs[i]);
        // The pace stub: step from the block's start.
        if (!e.full) patch_rel32(to_pace, e.at);
        emit_step_exit(b, pc);
        const u32 max_cost = packed(0, cycles + 1);  // a taken branch costs one more
        std::memcpy(max_cost_at, &max_cost, 4);
    }
    if (e.full) return nullptr;
    const u32 words = count ? (at - pc) / 4 : 0;
    BlockRecord& r = t.blocks[t.block_count++];
    r = BlockRecord{pc, words};
    if (words) {
        std::memset(t.code_map + (pc - GUEST_BASE) / 4, 1, words);
        t.f.code_span = std::max(t.f.code_span, at - GUEST_BASE);
    }
    code_cache_commit(t.code, e);
    void* entry = executable_view(t.code, b.entry);
    t.entries[window_index(pc)] = entry;
    return entry;
}

// The routines every block shares, at the start of the cache.
bool emit_shared(Translator& t) {
    code_cache_clear(t.code);
    Emitter e = code_cache_emitter(t.code);
    // enter(frame, code): saves what the host keeps, loads the fixed registers, jumps.
    auto* enter_at = e.at;
    emit_entry_prologue(e);
    mov_load(e, true, R12, RBX, F_MEM);
    alu_reg(e, false, XOR, R14, R14);
    for (unsigned g = 1; g < 16; ++g)
        if (t.host_reg[g] != IN_FRAME) mov_load(e, false, t.host_reg[g], RBX, reg_at(g));
    jmp_reg(e, RAX);
    t.exit_code = e.at;
    for (unsigned g = 1; g < 16; ++g)
        if (t.host_reg[g] != IN_FRAME) mov_store(e, false, RBX, reg_at(g), t.host_reg[g]);
    mov_reg(e, true, RAX, R14);
    shift_imm64(e, SHR, RAX, CYCLE_SHIFT);
    add_to_mem(e, true, RBX, F_CYCLES, RAX);
    alu_imm(e, false, AND, R14, (1u << CYCLE_SHIFT) - 1);
    add_to_mem(e, true, RBX, F_ICOUNT, R14);
    emit_exit_epilogue(e);
    t.lookup_miss = e.at;
    mov_store(e, false, RBX, F_PC, RAX);
    mov_mem_imm32(e, RBX, F_EXIT, EXIT_LOOKUP);
    jump_to(e, t.exit_code);
    t.enter = reinterpret_cast<void (*)(Frame*, const void*)>(executable_view(t.code, enter_at));
    code_cache_commit(t.code, e);
    code_cache_keep_shared(t.code);
    return !e.full;
}

// ---- one instruction at a time, by the interpreter's rules ----

enum class Stepped { NEXT, END };

bool branch_taken(unsigned cond, u32 x, u32 y) {
    switch (cond) {
        case isa::COND_BRA: return true;
        case isa::COND_BEQ: return x == y;
        case isa::COND_BNE: return x != y;
        case isa::COND_BLT: return arith::lt_signed(x, y);
        case isa::COND_BGE: return !arith::lt_signed(x, y);
        case isa::COND_BLE: return arith::le_signed(x, y);
        case isa::COND_BGT: return !arith::le_signed(x, y);
        case isa::COND_BLTU: return x < y;
        case isa::COND_BGEU: return x >= y;
        case isa::COND_BLEU: return x <= y;
        default: return x > y;
    }
}

void write_back(Translator& t) {
    Machine* m = t.m;
    std::memcpy(m->regs, t.f.r, sizeof m->regs);
    m->pc = t.f.pc;
    m->icount = t.f.icount;
    m->cycles = t.f.cycles;
}

// Ends the run with a fault report; pc stays on the faulting instruction.
Stepped fault_end(Translator& t, const char* kind, u32 at, int& status) {
    write_back(t);
    status = report_fault(*t.m, kind, at, t.f.pc);
    return Stepped::END;
}

// The instruction at f.pc, executed, counted, costed and paced exactly as the interpreter does.
Stepped step(Translator& t, int& status) {
    Frame& f = t.f;
    u32* r = f.r;
    std::uint8_t* mem = f.mem;
    const u32 pc = f.pc;
    if (!fits(t, pc, 4)) return fault_end(t, FAULT_SEGV, pc, status);
    const u32 word = load_u32(mem + pc);
    const bool is_long = isa::zr32_long(word);
    if (is_long && !fits(t, pc, 8)) return fault_end(t, FAULT_SEGV, pc + 4, status);
    const u32 w = is_long ? 2 : 1;
    const u32 imm = is_long ? load_u32(mem + pc + 4) : isa::zr32_imm13(word);
    const u32 next_pc = pc + 4 * w;
    ++f.icount;
    const unsigned op = isa::zr32_opcode(word), rd = isa::zr32_rd(word);
    const u32 A = r[isa::zr32_rs1(word)], B = r[isa::zr32_rs2(word)] + imm, S = A + B;
    std::uint64_t cost = w + isa::zr32_op(op).extra;
    u32 new_pc = next_pc;
    bool has_result = isa::zr32_op(op).writes_rd;
    u32 result = 0;
    const auto push = [&](u32 value) {
        const u32 n = r[13] - 4;
        if (n < f.brk) return fault_end(t, FAULT_STACK, n, status), false;
        if (!fits(t, n, 4)) return fault_end(t, FAULT_SEGV, n, status), false;
        store_u32(mem + n, value);
        r[13] = n;
        note_write(t, n, 4);
        return true;
    };
    switch (op) {
        case isa::ZR32_ADD: result = S; break;
        case isa::ZR32_SUB: result = A - B; break;
        case isa::ZR32_RSUB: result = B - A; break;
        case isa::ZR32_MUL: result = arith::mul(A, B); break;
        case isa::ZR32_DIV:
        case isa::ZR32_REM:
        case isa::ZR32_DIVU:
        case isa::ZR32_REMU:
            if (B == 0) return fault_end(t, FAULT_DIVIDE_ZR32, pc, status);
            result = op == isa::ZR32_DIV    ? arith::div_signed(A, B)
                     : op == isa::ZR32_REM  ? arith::rem_signed(A, B)
                     : op == isa::ZR32_DIVU ? arith::div_unsigned(A, B)
                                            : arith::rem_unsigned(A, B);
            break;
        case isa::ZR32_AND: result = A & B; break;
        case isa::ZR32_OR: result = A | B; break;
        case isa::ZR32_XOR: result = A ^ B; break;
        case isa::ZR32_SHL: result = arith::shl(A, B); break;
        case isa::ZR32_SRA: result = arith::sra(A, B); break;
        case isa::ZR32_SRL: result = arith::srl(A, B); break;
        case isa::ZR32_SXB: result = arith::sign_extend_byte(S); break;
        case isa::ZR32_SEQ: result = A == B; break;
        case isa::ZR32_SNE: result = A != B; break;
        case isa::ZR32_SLT: result = arith::lt_signed(A, B); break;
        case isa::ZR32_SLE: result = arith::le_signed(A, B); break;
        case isa::ZR32_SGT: result = arith::lt_signed(B, A); break;
        case isa::ZR32_SGE: result = arith::le_signed(B, A); break;
        case isa::ZR32_SLTU: result = A < B; break;
        case isa::ZR32_SGEU: result = A >= B; break;
        case isa::ZR32_LB:
        case isa::ZR32_LBU:
        case isa::ZR32_LH:
        case isa::ZR32_LHU:
        case isa::ZR32_LW: {
            const u32 n = op == isa::ZR32_LW ? 4 : op >= isa::ZR32_LH ? 2 : 1;
            if (!fits(t, S, n)) return fault_end(t, FAULT_SEGV, S, status);
            result = op == isa::ZR32_LB    ? arith::sign_extend_byte(mem[S])
                     : op == isa::ZR32_LBU ? mem[S]
                     : op == isa::ZR32_LH  ? arith::sign_extend_half(load_u16(mem + S))
                     : op == isa::ZR32_LHU ? load_u16(mem + S)
                                           : load_u32(mem + S);
            break;
        }
        case isa::ZR32_SB:
        case isa::ZR32_SH:
        case isa::ZR32_SW: {
            const u32 n = op == isa::ZR32_SW ? 4 : op == isa::ZR32_SH ? 2 : 1;
            if (!fits(t, S, n)) return fault_end(t, FAULT_SEGV, S, status);
            const u32 v = r[rd];
            if (n == 1) mem[S] = std::uint8_t(v);
            if (n == 2) store_u16(mem + S, std::uint16_t(v));
            if (n == 4) store_u32(mem + S, v);
            note_write(t, S, n);
            break;
        }
        case isa::ZR32_BR:
            if (rd >= unsigned(isa::ZR32_COND_COUNT))
                return fault_end(t, FAULT_ILLEGAL, pc, status);
            if (branch_taken(rd, A, r[isa::zr32_rs2(word)])) {
                new_pc = is_long ? imm : pc + (imm << 2);
                cost += 1;
            }
            break;
        case isa::ZR32_CALL:
            if (!push(next_pc)) return Stepped::END;
            new_pc = S;
            break;
        case isa::ZR32_JMP: new_pc = S; break;
        case isa::ZR32_RET: {
            const u32 s = r[13];
            if (!fits(t, s, 4)) return fault_end(t, FAULT_SEGV, s, status);
            new_pc = load_u32(mem + s);
            r[13] = s + 4 + B;
            break;
        }
        case isa::ZR32_ENTER: {
            // The push of r12 without its r13: a frame reaching below the break faults with the
            // saved r12 and the new r12 in place and r13 as it was.
            const u32 saved = r[13];
            if (!push(r[12])) return Stepped::END;
            r[12] = r[13];
            r[13] = saved;
            const u32 top = r[12] - B;
            if (top < f.brk || top < GUEST_BASE) return fault_end(t, FAULT_STACK, top, status);
            r[13] = top;
            break;
        }
        case isa::ZR32_LEAVE: {
            const u32 fp = r[12];
            if (!fits(t, fp, 8)) return fault_end(t, FAULT_SEGV, fp, status);
            r[12] = load_u32(mem + fp);
            new_pc = load_u32(mem + fp + 4);
            r[13] = fp + 8;
            break;
        }
        case isa::ZR32_PUSH:
            if (!push(S)) return Stepped::END;
            break;
        case isa::ZR32_POP: {
            const u32 s = r[13];
            if (!fits(t, s, 4)) return fault_end(t, FAULT_SEGV, s, status);
            r[13] = s + 4;
            result = load_u32(mem + s);
            break;
        }
        case isa::ZR32_SYS: {
            // Cost first, the pc past it; no pacing check follows a system call.
            f.cycles += cost;
            f.pc = next_pc;
            write_back(t);
            const u32 args[5] = {r[1], r[2], r[3], r[4], r[5]};
            int end_run = 0;
            const std::int32_t value = syscall_(t.m, args, 5, &end_run);
            f.brk = t.m->brk;
            if (end_run) {
                status = value;
                return Stepped::END;
            }
            r[1] = u32(value);
            const CallWrites& written = t.m->call_writes;
            for (u32 i = 0; i < written.count; ++i)
                note_write(t, written.spans[i].addr, written.spans[i].len);
            return Stepped::NEXT;
        }
        case isa::ZR32_BCOPY:
        case isa::ZR32_BFILL: {
            const u32 n = B, dst = r[rd];
            if (n != 0) {
                if (!fits(t, dst, n)) return fault_end(t, FAULT_SEGV, dst, status);
                if (op == isa::ZR32_BCOPY) {
                    if (!fits(t, A, n)) return fault_end(t, FAULT_SEGV, A, status);
                    std::memmove(mem + dst, mem + A, n);  // overlap copies the source as it was
                } else {
                    std::memset(mem + dst, int(A & 0xFFu), n);
                }
                note_write(t, dst, n);
            }
            cost += (std::uint64_t{n} + 3) / 4;
            break;
        }
        case isa::ZR32_CPUID: result = isa::ZR32_CPUID_VALUE; break;
        case isa::ZR32_RDCYC: result = u32(f.cycles); break;
        case isa::ZR32_NOP: break;
        case isa::ZR32_CLR: result = 0; break;
        case isa::ZR32_HALT:
            f.cycles += cost;
            status = std::int32_t(r[1]);
            return Stepped::END;
        default: return fault_end(t, FAULT_ILLEGAL, pc, status);
    }
    if (has_result && rd != 0) r[rd] = result;
    f.cycles += cost;
    f.pc = new_pc;
    if (f.cycles >= f.next_check) {
        pace_check(t.pacing, f.cycles);
        f.next_check = t.pacing.next_check;
#ifdef VIRARI_FUZZ_BUDGET
        // Fuzzing builds end a run after a budget of instructions, looked at with the pacing.
        if (f.icount >= VIRARI_FUZZ_BUDGET) {
            status = 0;
            return Stepped::END;
        }
#endif
    }
    return Stepped::NEXT;
}

// ---- set-up ----

void release(Translator* t) {
    code_cache_release(t->code);
    host::free_zeroed(t->entries, std::size_t{WINDOW_MAX / 4} * sizeof(void*));
    host::free_zeroed(t->code_map, WINDOW_MAX / 4);
    host::free_zeroed(t->blocks, MAX_BLOCKS * sizeof(BlockRecord));
    host::free_zeroed(t, sizeof(Translator));
}

// Gives the guest registers that the inner loops use most a host register each for the run.
// Loops are found as backward branches in the first 256 KiB below the break; each register field of
// a loop's words counts the more, the shorter the loop and the more loops enclose it (an inner loop
// runs many times for each turn of the loops around it).  Without loops the result, argument, frame
// and stack registers win.  Any choice is exact: it only decides where values live.
void choose_registers(Translator& t) {
    struct Loop {
        u32 from, to;  // first and last word (the branch)
    };
    constexpr int MAX_LOOPS = 256;
    Loop loops[MAX_LOOPS];
    int loop_count = 0;
    const std::uint8_t* mem = t.f.mem;
    // Code and data lie below the break; the heap and stack above it are untouched zero pages
    // that reading would only map.
    const u32 end = std::min({t.mem_size, t.m->brk, GUEST_BASE + (256u << 10)});
    for (u32 at = GUEST_BASE; at + 4 <= end && loop_count < MAX_LOOPS; at += 4) {
        const u32 word = load_u32(mem + at);
        if (isa::zr32_opcode(word) != isa::ZR32_BR || isa::zr32_long(word)) continue;
        const std::int32_t back = std::int32_t(isa::zr32_imm13(word));
        if (back > 0 || at - GUEST_BASE < u32(-back) * 4) continue;
        loops[loop_count++] = Loop{at - u32(-back) * 4, at};
    }
    std::uint64_t weight[16] = {};
    for (unsigned g : {1u, 2u, 3u, 4u, 12u, 13u}) weight[g] = 1;
    for (int i = 0; i < loop_count; ++i) {
        const Loop& inner = loops[i];
        const u32 words = (inner.to - inner.from) / 4 + 1;
        if (words > 64) continue;  // too long to be an inner loop worth its registers
        unsigned depth = 0;
        for (int k = 0; k < loop_count; ++k)
            if (k != i && loops[k].from <= inner.from && inner.to <= loops[k].to &&
                loops[k].to - loops[k].from > inner.to - inner.from)
                ++depth;
        const std::uint64_t share = std::uint64_t{1024 / words} << (4 * std::min(depth, 4u));
        for (u32 p = inner.from; p <= inner.to; p += 4) {
            const u32 w = load_u32(mem + p);
            const unsigned op = isa::zr32_opcode(w);
            if (op != isa::ZR32_BR)
                weight[isa::zr32_rd(w)] += share;  // a branch's is its condition
            weight[isa::zr32_rs1(w)] += share;
            weight[isa::zr32_rs2(w)] += share;
            if (op >= isa::ZR32_CALL && op <= isa::ZR32_POP) weight[13] += share;
            if (op == isa::ZR32_ENTER || op == isa::ZR32_LEAVE) weight[12] += share;
        }
    }
    weight[0] = 0;  // r0 reads 0 wherever it is named: it never needs a host register
    for (auto& h : t.host_reg) h = IN_FRAME;
    for (Reg host : GUEST_HOSTS) {
        unsigned best = 0;
        for (unsigned g = 1; g < 16; ++g)
            if (t.host_reg[g] == IN_FRAME && weight[g] > weight[best]) best = g;
        if (best == 0) break;
        t.host_reg[best] = host;
    }
}

// Prepares a translator (empty: no block, nothing in the entry table) for the guest in m.
void start_run(Translator& t, Machine* m) {
    t.m = m;
    t.mem_size = m->mem_size;
    t.window_words = std::min(t.mem_size - GUEST_BASE, WINDOW_MAX) / 4;
    for (u32 n = 1; n <= 8; ++n) t.limit[n] = t.mem_size - GUEST_BASE - n;
    Frame& f = t.f;
    f = Frame{};
    std::memcpy(f.r, m->regs, sizeof f.r);
    f.r[0] = 0;
    f.cycles = m->cycles;
    f.icount = m->icount;
    f.mem = m->mem;
    f.owner = &t;
    f.pc = m->pc;
    f.brk = m->brk;
    t.flush_pending = false;
    t.ready = false;
}

// The code space, made when the run first translates: the tables and the cache (once per
// translator), the run's choice of registers and the routines that load and store them.
// False when the host refuses it; the run is then stepped to its end.
bool prepare_code(Translator& t) {
    if (!t.entries) {
        t.entries =
            static_cast<void**>(host::allocate_zeroed(std::size_t{WINDOW_MAX / 4} * sizeof(void*)));
        t.code_map = static_cast<std::uint8_t*>(host::allocate_zeroed(WINDOW_MAX / 4));
        t.blocks =
            static_cast<BlockRecord*>(host::allocate_zeroed(MAX_BLOCKS * sizeof(BlockRecord)));
        if (!t.entries || !t.code_map || !t.blocks || !code_cache_map(t.code, CACHE_BYTES))
            return false;
    }
    choose_registers(t);
    if (!emit_shared(t)) return false;
    t.f.entries = t.entries;
    t.ready = true;
    return true;
}

// More than any block can cost: 64 instructions of at most 2 + 11 cycles, and a taken branch.
constexpr std::uint64_t BLOCK_COST_BOUND = 1024;

bool near_check(const Frame& f) {
    return f.cycles + BLOCK_COST_BOUND >= f.next_check;
}

// The loop: translated blocks where there are, one instruction at a time where not.
int run_blocks(Translator& t) {
    Machine* m = t.m;
    Frame& f = t.f;
    t.pacing = pace_start();
    f.next_check = t.pacing.next_check;
    int status = 0;
    for (;;) {
        if (t.flush_pending) flush(t);
        const u32 pc = f.pc;
        if (pc & 3u) {
            write_back(t);
            status = report_fault(*m, FAULT_MISALIGNED, pc, pc);
            break;
        }
        // Near a pacing check, step: a block would not run, and starting blocks at every
        // instruction stepped through would fill the cache with fragments.
        const u32 index = window_index(pc);
        void* entry = block_entry(t, index < t.window_words && !near_check(f), index, pc);
        if (!entry) {
            if (step(t, status) == Stepped::END) break;
            continue;
        }
        f.pace_at = (f.next_check - f.cycles) << CYCLE_SHIFT;  // near_check(): above 1024
        t.enter(&f, entry);
        if (f.exit == EXIT_STEP) {
            if (step(t, status) == Stepped::END) break;
        } else if (f.exit == EXIT_FAULT) {
            write_back(t);
            status = report_fault(*m, fault_text(f.fault_kind), f.fault_at, f.pc);
            break;
        }
    }
    write_back(t);
    return status;
}

}  // namespace

int run_zr32_translated(Machine* m) {
    return run_translated<Translator>(m, run_zr32);
}

}  // namespace virari

#endif
