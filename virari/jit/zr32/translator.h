// The ZR-32 translator's front end: what it keeps, and the pieces its files share.
//
// A block is the straight run of instructions from a start pc up to and including the first
// control transfer (BR, JMP, CALL, RET, LEAVE; a conditional branch forward leaves the block when
// taken and does not end it), stopping before any instruction it does not
// translate (SYS, BCOPY, BFILL, HALT, illegal ones, a long form whose second word lies past
// memory) and after at most BLOCK_MAX_INSNS.  It is compiled on first use into host code in a
// fixed-size code cache (code_cache.h), written through a read+write view and run through a
// read+execute one, never a page both.  Where each block starts and which guest words it was
// made from are kept in a block index (block_index.h).  When the cache or the block records run
// out, everything is thrown away and translation starts afresh.
//
// The files:
//   block_compiler.cpp  what a block is: its extent, the branches it skips over or turns into
//                       selections, the guest registers the run keeps in host registers
//   operands.cpp        guest registers and operands into host registers and back
//   instructions.cpp    the host code of each instruction group, and of skips and selections
//   loops.cpp           the setup of a loop's unchecked copy (LoopPlan)
//   exits.cpp           the ways out of a block (stubs, links, the entry-table lookup) and the
//                       routines every block shares (the way in from C++ and back out)
//   run.cpp             the run: translated blocks where there are, stepped instructions where
//                       not (virari/zr32/step.h), the writes that throw translations away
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
// at a time by the stepper, which paces (and, in fuzzing builds, ends the run at its budget)
// at exactly the instruction the interpreter would.
//
// Memory.  Every load and store checks the guest address rule inline against constants taken
// from mem_size; a store whose address lies below the end of translated code asks
// wrote_code(), which looks the touched words up in the block index; when translated code was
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
// is written XORed with a key drawn at start-up and undone by a second instruction
// (load_keyed).
#pragma once

#include <cstddef>
#include <cstdint>

#include "virari/core/machine.h"
#include "virari/isa/zr32_isa.h"
#include "virari/jit/backend.h"
#include "virari/jit/block_index.h"
#include "virari/jit/bounds.h"
#include "virari/jit/code_cache.h"
#include "virari/jit/profile_counts.h"
#include "virari/zr32/pacing.h"
#include "virari/zr32/step.h"

namespace virari::jit::zr32 {

using u32 = std::uint32_t;

// Host bytes one guest instruction, its stubs included, takes at most (with room to spare).
constexpr std::size_t INSN_ROOM = 600;
constexpr int MAX_STUBS = 6 * BLOCK_MAX_INSNS + 8;

// Both counters live in r14 while translated code runs, counted from zero at each entry:
// cycles above bit CYCLE_SHIFT, instructions below, so that one add counts a way out of a
// block.  The instructions of one entry stay far below 2^CYCLE_SHIFT: every block asks for the
// pacing check, at most PACE_INTERVAL cycles on, and no instruction costs less than a cycle.
constexpr unsigned CYCLE_SHIFT = 20;

// n instructions and c cycles as one addend of r14 (c stays below 2^11: a block's cost).
constexpr u32 packed(u32 n, u32 c) {
    return c << CYCLE_SHIFT | n;
}

// Why translated code returned.
enum Exit : u32 {
    EXIT_STEP,        // run the instruction at pc by the stepper: untranslated, or pacing due
    EXIT_LINK,        // a fixed target not yet linked: link_site is the jump to patch
    EXIT_LOOKUP,      // a computed target not in the entry table
    EXIT_FAULT,       // fault_kind, fault_at; pc is the faulting instruction
    EXIT_WROTE_CODE,  // a store hit translated code: throw the translation away
};

enum FaultKind : u32 { FK_SEGV, FK_STACK, FK_ILLEGAL, FK_DIVIDE };

struct Translator;

// What translated code reads and writes, at fixed offsets from rbx.  The order keeps each
// field's displacement the size (one byte or four) the emitted code was measured with: every
// block's length, and so where the hot loops fall against cache lines, follows from it.
struct Frame {
    Translator* owner;
    std::uint64_t pace_at;  // the packed count (r14) at which the next pacing check is due
    std::uint8_t* mem;
    void* const* entries;
    std::uint8_t* link_site;   // EXIT_LINK: the end of the rel32 to patch
    std::uint64_t loop_limit;  // a loop's checked-free turns run while r14 stays below this
    Zr32State cpu;             // the stepper's registers
    u32 exit;
    u32 fault_kind;
    u32 fault_at;
    u32 code_span;  // translated code lies below GUEST_BASE + code_span
    u32 scratch[2];
    // A profiled run (profile_counts.h; null otherwise): the function on top, and where a
    // block that left early stopped (its counter, NO_BLOCK when none did).
    ProfileCounts* prof;
    u32 prof_function;
    u32 prof_block;
    u32 prof_ran;
    u32 prof_cycles;
    // The host stack as the entry routine left it, and how far calls may take it (see
    // HOST_CALL_DEPTH).
    std::uint64_t host_top;
    std::uint64_t host_floor;
    std::int64_t loop_pair_limit;  // loop_limit less one full turn: two turns fit below it
};

constexpr std::int32_t reg_at(unsigned i) {
    return std::int32_t(offsetof(Frame, cpu.r) + 4 * i);
}
static_assert(offsetof(Frame, cpu.icount) < 128 && offsetof(Frame, cpu.pc) >= 128,
              "the registers and counters in reach of a one-byte displacement, the pc not");
constexpr std::int32_t F_CYCLES = offsetof(Frame, cpu.cycles);
constexpr std::int32_t F_ICOUNT = offsetof(Frame, cpu.icount);
constexpr std::int32_t F_PC = offsetof(Frame, cpu.pc);
constexpr std::int32_t F_BRK = offsetof(Frame, cpu.brk);
constexpr std::int32_t F_PACE_AT = offsetof(Frame, pace_at);
constexpr std::int32_t F_ENTRIES = offsetof(Frame, entries);
constexpr std::int32_t F_CODE_SPAN = offsetof(Frame, code_span);
constexpr std::int32_t F_EXIT = offsetof(Frame, exit);
constexpr std::int32_t F_MEM = offsetof(Frame, mem);
constexpr std::int32_t F_LINK = offsetof(Frame, link_site);
constexpr std::int32_t F_FAULT_KIND = offsetof(Frame, fault_kind);
constexpr std::int32_t F_FAULT_AT = offsetof(Frame, fault_at);
constexpr std::int32_t F_SCRATCH = offsetof(Frame, scratch);
constexpr std::int32_t F_PROF_FUNCTION = offsetof(Frame, prof_function);
constexpr std::int32_t F_PROF_BLOCK = offsetof(Frame, prof_block);
constexpr std::int32_t F_PROF_RAN = offsetof(Frame, prof_ran);
constexpr std::int32_t F_PROF_CYCLES = offsetof(Frame, prof_cycles);
constexpr std::int32_t F_LOOP_LIMIT = offsetof(Frame, loop_limit);
constexpr std::int32_t F_HOST_TOP = offsetof(Frame, host_top);
constexpr std::int32_t F_HOST_FLOOR = offsetof(Frame, host_floor);
constexpr std::int32_t F_LOOP_PAIR = offsetof(Frame, loop_pair_limit);

// Calls and returns.  A CALL to a fixed address pushes a pair on the host stack, the guest's
// return address and (by a host call) where its block goes on, so that the host's own return
// prediction serves the guest's returns: a RET or LEAVE whose return address is the one on top
// returns there by a host `ret`; any other goes through the entry table.  Every way back to C++
// drops the pairs (the exit routine restores the stack), a pair being only a hint that is
// checked before use.  Calls nest this deep at most before they jump as any transfer does.
constexpr std::uint32_t HOST_CALL_DEPTH = 2048;
// The return address slot of the pair the entry routine pushes: no guest address.
constexpr std::uint64_t NO_RETURN = std::uint64_t{1} << 32;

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
    BlockIndex index;           // one unit a guest word; one piece a block
    std::uint8_t host_reg[16];  // the host register that holds each guest register, or IN_FRAME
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

// One guest instruction as the block compiler sees it.
struct Insn {
    unsigned op, rd, rs1, rs2;
    u32 imm, pc, next_pc, w;
    bool is_long;
    u32 n_before, c_before;  // instructions and cycles of the block before this one
};

// The cycles an instruction costs (a taken branch adds one).
inline u32 cost_of(const Insn& in) {
    return in.w + isa::zr32_op(in.op).extra;
}

// A piece of code placed after the block's body, reached by a rel32 jump from it.
struct Stub {
    enum Kind : std::uint8_t { FAULT, WROTE, LINK, EXIT } kind;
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
    bool loops = false;  // some way out goes back to the block's own start
    // A jump back to the block's own start goes here (the entry, or the head of the loop's
    // unchecked copy), and the copy leaves out the memory checks its setup proved.
    std::uint8_t* loop_head = nullptr;
    bool unchecked = false;
    // The first of a pair of unchecked turns: its branch back goes on into the second, and
    // its way out (the jump's end) is placed after the pair.
    bool turn_falls_through = false;
    std::uint8_t* not_taken_exit = nullptr;
};

// A loop's turns without memory checks.  A block that branches back to its own start, whose
// every access lies at an address that moves by the same amount each turn (its registers are
// not written in the loop, or are written once a turn by adding a constant or a register the
// loop does not write), gets a second copy of its body without the checks.  On entry a setup
// works out, from the registers as they are, how many turns stay inside memory (and, for
// stores, above translated code) and fit before the next pacing check, and turns the least of
// these into a bound on r14; the copy runs while r14 stays below it and otherwise goes back to
// the entry, where the checked body runs the turn that would fault or pace.  A short loop's copy
// runs its turns in pairs, one question for two turns, while a whole turn more fits.
struct LoopStep {
    u32 konst;         // a constant part (guest-chosen: loaded keyed)
    unsigned regs[2];  // and the registers added to it
    int reg_count;
};
struct LoopAccess {
    unsigned rs1, rs2;
    u32 imm, bytes;
    bool store;
    LoopStep before;  // what the address's registers moved by earlier in the same turn
    LoopStep turn;    // what the address moves by each turn
};
struct LoopPlan {
    LoopAccess accesses[BLOCK_MAX_INSNS];
    int access_count = 0;
    u32 count = 0;     // instructions in the body
    u32 least = 0;     // the least a turn adds to r14 (packed)
    u32 max_cost = 0;  // the pacing question's addend (packed)
};

// ---- block_compiler.cpp ----
void* translate(Translator& t, u32 pc);
bool plan_loop(const Translator& t, u32 pc, LoopPlan& plan);
void choose_registers(Translator& t);

// ---- operands.cpp ----
void load_guest_const(BlockBuilder& b, unsigned host, u32 value);
void load_reg(BlockBuilder& b, unsigned host, unsigned guest);
void put_reg(BlockBuilder& b, unsigned guest, unsigned host);
void put_const(BlockBuilder& b, unsigned guest, u32 value);
unsigned value_of(BlockBuilder& b, unsigned temp, unsigned guest);
void operand_b(BlockBuilder& b, const Insn& in);
void operands(BlockBuilder& b, const Insn& in);
void alu_ab(BlockBuilder& b, const Insn& in, Alu op);
bool alu_in_place(BlockBuilder& b, const Insn& in);
void compare_for_branch(BlockBuilder& b, const Insn& br);

// ---- instructions.cpp ----
bool emit_insn(BlockBuilder& b, const Insn& in);
std::uint8_t* emit_skip(BlockBuilder& b, const Insn& br, u32 skipped, u32 skipped_cycles);
void emit_select(BlockBuilder& b, const Insn& br, const Insn& skipped);

// ---- loops.cpp ----
int emit_loop_setup(BlockBuilder& b, const LoopPlan& plan, std::uint8_t** to_checked, int room);

// ---- exits.cpp ----
void add_counts(Emitter& e, u32 n, u32 c);
void fault_if(BlockBuilder& b, Cond cc, u32 kind, const Insn& in, bool at_from_eax, u32 at = 0);
void check_access(BlockBuilder& b, const Insn& in, u32 n);
void check_code_write(BlockBuilder& b, const Insn& in, u32 n, bool pc_from_edi, u32 new_pc);
void exit_to(BlockBuilder& b, u32 target, u32 n, u32 c);
void exit_to_if(BlockBuilder& b, Cond cc, u32 target);
void exit_out_if(BlockBuilder& b, Cond cc, u32 target, u32 n, u32 c);
void exit_computed(BlockBuilder& b, u32 n, u32 c);
void call_to(BlockBuilder& b, u32 target);
void return_computed(BlockBuilder& b, u32 n, u32 c);
void emit_stubs(BlockBuilder& b);
void emit_step_exit(BlockBuilder& b, u32 pc);
bool emit_shared(Translator& t);

// ---- profile.cpp: a profiled run's counting (profile_counts.h) ----
// The block's counter, after its pacing question; the block's record opened.
void profile_block_entry(BlockBuilder& b);
// `in`, compiled, into the block's record; and a closing conditional branch falling through.
void profile_insn(BlockBuilder& b, const Insn& in);
void profile_not_taken(BlockBuilder& b);
// A branch about to be added skipping `skipped` instructions: counted on its taken way; or,
// a selection, counted when `taken` holds (after its last conditional move).
void profile_skip_taken(BlockBuilder& b, u32 skipped);
void profile_select_taken(BlockBuilder& b, Cond taken);
// A CALL (to `target`, or to eax when computed) or a return (to eax) about to leave the block
// with n instructions and c cycles counted: the profile's stack follows.
void profile_transfer(BlockBuilder& b, const Insn& in, bool computed, u32 n, u32 c);
// A stub leaving the block after `ran` of its instructions, costing `cycles` in all.
void profile_early_exit(BlockBuilder& b, u32 ran, u32 cycles);
// The run loop's part: before entering translated code, after it returned, and a step.
void profile_after_exit(Translator& t);
Zr32Stepped profile_step(Translator& t, const Zr32WriteHook& hook, int& status);

// ---- run.cpp (and what the run frame, run_frame.h, asks of a front end) ----
bool note_write(Translator& t, u32 a, std::uint64_t n);
void start_run(Translator& t, Machine* m);
bool prepare_code(Translator& t);
int run_blocks(Translator& t);
void flush(Translator& t);
void release(Translator* t);

}  // namespace virari::jit::zr32
