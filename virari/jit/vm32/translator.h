// The TUQ-VM32 translator: its records, and the functions its files share.
//
// A block is the straight run of instructions from a start pc up to and including the first
// control transfer (JMP, JZ, JNZ, CALL, CALLI, LEAVE), stopping before any instruction it does
// not translate (HALT, SYS, BCOPY, illegal opcodes, an operand past memory, an ENTER or ADJ
// that moves the stack too far) and after at most BLOCK_MAX_INSNS.  Untranslated instructions
// are stepped one at a time by the machine's stepper (virari/vm32/step.h), by the interpreter's
// rules.
//
// Host registers while translated code runs: rbx the Frame, r12 the guest memory, r13 the
// stack pointer as the block found it, rbp the frame pointer, r14 acc, r15 the instruction
// counter.  rsi, rdi and r8..r11 hold stack words and homes; rax, rcx and rdx are scratch.
//
// Where each part lives (each file's head says how its part works):
//   stack.cpp       the stack in registers: values, slots, pending words, register choice
//   homes.cpp       frame words a looping block keeps in host registers
//   memory.cpp      loads and stores: frame words, stack slots, computed addresses
//   arithmetic.cpp  the one- and two-operand instructions, folded where both are known
//   selection.cpp   both ways of a short forward branch, one after the other (join.cpp: where
//                   they meet, by conditional moves)
//   exits.cpp       branches, the ways out of a block, the stubs and the guard
//   compile.cpp     one instruction, one way, one block in two passes, the shared routines
//   run.cpp         the run: blocks entered and instructions stepped, the block index, set-up
//
// Writes into code.  Stack and frame accesses lie above translated code (the guard); a store
// to a computed address below the end of translated code is stepped, and the stepper reports
// every write it makes (stores, pushes, BCOPY, and the bytes a system call lists as written,
// Machine::call_writes), which is looked up in the block index.  A hit throws the whole
// translation away before the next instruction runs, so the guest always runs what memory
// holds.
//
// Counts.  Every way out of a block adds the number of instructions executed along it to r15,
// a constant the translator knows; a stepped instruction is counted by the stepper.
#pragma once

#include "virari/jit/engines.h"

#if VIRARI_HAS_TRANSLATOR

#include <cstddef>
#include <cstdint>

#include "virari/core/machine.h"
#include "virari/isa/vm32_isa.h"
#include "virari/jit/backend.h"
#include "virari/jit/block_index.h"
#include "virari/jit/bounds.h"
#include "virari/jit/code_cache.h"
#include "virari/jit/profile_counts.h"
#include "virari/vm32/step.h"

namespace virari::jit::vm32 {

using u32 = std::uint32_t;
using i32 = std::int32_t;
using i64 = std::int64_t;

// Host bytes one block, its stubs included, takes at most (with room to spare).
constexpr std::size_t BLOCK_ROOM = 64u << 10;
constexpr int MAX_STUBS = 6 * BLOCK_MAX_INSNS + 16;
// The slots a block follows lie within this distance of its entry sp; ENTER and ADJ that would
// leave it end the block.
constexpr i32 DEPTH_LIMIT = 2048;
constexpr int SLOT_COUNT = 2 * DEPTH_LIMIT / 4;
constexpr i32 FRAME_MOVE_MAX = 1024;
// Frame offsets (LEA k) up to this size are compiled as frame accesses under the guard.
constexpr i32 FRAME_OFFSET_MAX = 0xFFFF;
// A block that follows a JMP has a piece on each side of it.
constexpr int MAX_PIECES = 6;

// Constants kept in the frame for the code translated since the last flush.
constexpr int CONST_POOL = 2048;

// Why translated code returned.
enum Exit : u32 {
    EXIT_STEP,    // step the instruction at pc: untranslated, a failed guard, a possible fault
    EXIT_LINK,    // a fixed target not yet linked: link_site is the jump to patch
    EXIT_LOOKUP,  // a computed target not in the entry table
};

// What translated code reads and writes, at fixed offsets from rbx.  The guest's registers are
// the stepper's record, so that a stepped instruction works on them where they are.
struct Frame {
    std::uint64_t low_bound;  // max(brk, GUEST_BASE, code_end): guarded accesses stay above
    std::uint64_t mem_size;
    std::uint8_t* mem;
    void* const* entries;
    std::uint8_t* link_site;  // EXIT_LINK: the end of the rel32 to patch
    Vm32Registers regs;
    u32 exit;
    u32 code_end;  // translated code lies below this guest address
    // Under a limit: the limit's next check (Machine::limit_icount), and that less
    // BLOCK_MAX_INSNS; a block starts only when every instruction it may run ends by the check.
    std::int64_t budget_end;
    std::int64_t budget_end_less_block;
    // A profiled run (profile_counts.h; null otherwise): the function on top, and where a
    // block that left early stopped (its counter, NO_BLOCK when none did).
    ProfileCounts* prof;
    u32 prof_function;
    u32 prof_block;
    u32 prof_ran;
    // Set by a block that loads from computed addresses: the bytes [sync_low, sync_low +
    // sync_span) cover its stack words and homes (see memory.cpp).
    std::uint64_t sync_low;
    std::uint64_t sync_span;
    // Guest-chosen 32-bit constants an ALU operation or comparison reads from here as its
    // memory operand rather than loading them keyed (see const_at): outside host code, and one
    // instruction where a keyed operand takes three.
    u32 consts[CONST_POOL];
};

constexpr i32 F_LOW = offsetof(Frame, low_bound);
constexpr i32 F_MEM_SIZE = offsetof(Frame, mem_size);
constexpr i32 F_MEM = offsetof(Frame, mem);
constexpr i32 F_ENTRIES = offsetof(Frame, entries);
constexpr i32 F_LINK = offsetof(Frame, link_site);
constexpr i32 F_ICOUNT = offsetof(Frame, regs) + offsetof(Vm32Registers, icount);
constexpr i32 F_PC = offsetof(Frame, regs) + offsetof(Vm32Registers, pc);
constexpr i32 F_SP = offsetof(Frame, regs) + offsetof(Vm32Registers, sp);
constexpr i32 F_FP = offsetof(Frame, regs) + offsetof(Vm32Registers, fp);
constexpr i32 F_ACC = offsetof(Frame, regs) + offsetof(Vm32Registers, acc);
constexpr i32 F_EXIT = offsetof(Frame, exit);
constexpr i32 F_CODE_END = offsetof(Frame, code_end);
constexpr i32 F_BUDGET_END = offsetof(Frame, budget_end);
constexpr i32 F_BUDGET_END_LESS_BLOCK = offsetof(Frame, budget_end_less_block);
constexpr i32 F_PROF_FUNCTION = offsetof(Frame, prof_function);
constexpr i32 F_PROF_BLOCK = offsetof(Frame, prof_block);
constexpr i32 F_PROF_RAN = offsetof(Frame, prof_ran);
constexpr i32 F_SYNC_LOW = offsetof(Frame, sync_low);
constexpr i32 F_SYNC_SPAN = offsetof(Frame, sync_span);
constexpr i32 F_CONSTS = offsetof(Frame, consts);

// The state of the stack as the translator follows it through a block.
// FLAG is a comparison's result still in the host's flags, on top of the stack between the
// comparison and the next instruction: a JZ or JNZ branches on it with no 0 or 1 made, anything
// else first turns it into a REG (its register is set aside by the comparison).
enum class Kind : std::uint8_t { CONST, REG, FP_PLUS, FLAG };
struct Value {
    Kind kind;
    std::uint8_t reg;  // REG, FLAG: the host register
    u32 k;             // CONST: the word; FP_PLUS: the offset from fp; FLAG: the condition
};
struct Slot {
    Value v;
    bool tracked;  // the translator knows the word (else it is only in memory)
    bool pending;  // the word is not yet in guest memory
};

// A piece of code placed after the block's body, reached by a rel32 jump from it.
struct Stub {
    // SYNC: writes memory up to date and goes back to `back` (a load that may read it).
    // RECHECK: tells a store into the homes or the stack words the block follows (then the
    // STEP stub `step`) from one between them (then back).
    enum Kind : std::uint8_t { STEP, LINK, SYNC, RECHECK } kind;
    std::uint8_t* from;        // end of the rel32 that jumps here
    u32 pc;                    // STEP: the instruction to step; LINK: the target
    i32 depth;                 // STEP: sp - entry sp at that instruction
    u32 icount_add;            // STEP: the instructions before it in the block
    bool homes_live;           // the frame words kept in registers hold the guest's values
    int writes_from, writes;   // the stack words still pending at the jump: Builder::stub_writes
    const std::uint8_t* back;  // SYNC, RECHECK: where the block goes on
    std::uint8_t addr, width;  // RECHECK: the address's register, the store's width
    bool stack_kept;           // RECHECK: the block follows stack words the store may not touch
    int step;                  // RECHECK: the stub that steps the store
};

// A stack word a stub writes on its way out (depth from the entry sp), so that a way out taken
// rarely, not the way on, pays for bringing memory up to date.
struct StubWrite {
    i32 depth;
    Value v;
};
// A computed load or store leaves at most this many words pending for its stub to write.
constexpr int MAX_PENDING_AT_CHECK = 8;
constexpr int MAX_STUB_WRITES = MAX_STUBS * MAX_PENDING_AT_CHECK;

struct Translator;

// What a block needs of the stack and the frame, found by the first pass and tested by the
// guard that the second pass emits.
struct Needs {
    bool stack;
    i64 stack_low, stack_high;  // slots [entry sp + low, entry sp + high)
    bool frame;
    i64 frame_low, frame_high;  // bytes [entry fp + low, entry fp + high)
    u32 insns;
};

constexpr Reg VALUE_REGS[] = {RSI, RDI, R8, R9, R10, R11};

// The translator's view of the stack and frame at one point of a block: what a conditional
// branch hands to its second way (see Fork).
struct Tracking {
    Slot slots[SLOT_COUNT];
    int lo, hi;  // slots at indices [lo, hi) may be tracked
    std::uint8_t refs[16];
    int victim;  // next value register to give up when all are taken
    i32 depth;   // sp - entry sp
    bool fp_moved;
    i32 fp_depth;  // after an ENTER in the block: fp - entry sp
    u32 count;     // instructions of the block so far, along this way
    u32 compiled;  // instructions compiled along this way (both ways of a selection count)
};

// A conditional branch whose taken way is compiled into the block after its other way.
struct Fork {
    Tracking state;
    u32 pc;              // the taken way's first instruction
    std::uint8_t* from;  // end of the jcc's rel32
};

// A frame word (fp + k, 4 bytes) a looping block keeps in a host register, and how the first
// pass saw the block use the frame.
constexpr int MAX_HOMES = 3;
constexpr int MAX_FRAME_USES = 16;
constexpr Reg HOME_REGS[MAX_HOMES] = {R11, R10, R9};
struct FrameUse {
    i32 k;
    u32 width;
    u32 loads, stores;
};

// A frame store inside one way of a selection, made when the ways join.
struct Deferred {
    i32 k;
    u32 width;
    Value v;
};
constexpr int MAX_DEFERRED = 8;
constexpr int MAX_SELECT_TRIES = 32;
// The guest bytes of one way of a selection at most.
constexpr u32 SELECT_MAX_BYTES = 64;

// Selection (if-conversion): both ways of a short forward branch run, one after the other, and
// conditional moves keep one way's results where they join.  While a way is compiled
// (`selecting`) it may neither write memory nor leave the block: frame stores wait in
// `deferred`, and anything else that would need to sets `refused`.
struct Selection {
    bool selecting;
    bool refused;
    u32 reserved;  // registers holding values the way being compiled must leave alone
    Deferred deferred[MAX_DEFERRED];
    int deferred_count;
    Tracking saved, start, first;  // before the branch, after it, at the first way's end
    Deferred first_deferred[MAX_DEFERRED];
    int first_deferred_count;
    u32 resume_pc;  // where the block goes on after a selection
    // The first pass records, try by try, where it selected; the second, meeting the same tries
    // in the same order, selects exactly there.
    bool try_selected[MAX_SELECT_TRIES];
    int tries;      // tries of the first pass
    int try_index;  // the next try of this pass
    bool second_pass;
    bool disagreed;  // the second pass could not select where the first did
};

// Frame words in host registers (second pass of a looping block): loaded after the guard, kept
// across the block's jumps back to its own start, written back at every other way out.  A
// computed load that could read them has them written first; a computed store that could
// reach them leaves the block first.
struct Homes {
    int count;
    i32 k[MAX_HOMES];
    bool stored[MAX_HOMES];  // the block stores to the home's word
    i32 lo, hi;              // the bytes [fp + lo, fp + hi) cover every home
    bool live;
    int limit;  // lowered until both passes agree
};

// What the first pass saw: the frame words used, whether the block jumps back to its own
// start, and whether it moves fp (then it keeps no homes).
struct FirstPassView {
    FrameUse uses[MAX_FRAME_USES];
    int use_count;
    bool uses_overflow;
    bool loops;
    bool moves_fp;
    bool accesses_computed;  // some access's address is known only when it runs
};

// Peeling a looping block (second pass): its first turn is compiled as the block always is,
// and the later turns once more, starting from the state the jump back leaves.  Constants a
// turn leaves in stack words below sp (the operands of its last comparison and increment)
// are then carried pending from one turn to the next, written only where something could look
// (a stub, a way out), not at every turn.  A carried word is one every jump back of the first
// turn leaves holding the same constant; a later turn whose jump back leaves it otherwise
// compiles the block again without peeling.
constexpr int MAX_CARRIED = 8;
constexpr int MAX_PEEL_SITES = 8;
struct Peel {
    bool wanted;  // this compile peels
    bool steady;  // compiling the later turns
    bool met;     // the first turn has met a jump back
    bool failed;  // the later turns broke what they were compiled from
    int carried;
    int slot[MAX_CARRIED];
    Value value[MAX_CARRIED];
    std::uint8_t* sites[MAX_PEEL_SITES];  // the first turn's jumps to the later turns
    int site_count;
};
// The target of a way out through the entry table: never a block's start.
constexpr u32 NO_TARGET = 0xFFFFFFFFu;

struct Builder {
    Translator* t;
    Emitter e;
    u32 start_pc;
    std::uint8_t* entry;
    std::uint8_t* body;  // after the guard and the homes' loads: where the block loops back to
    u32 block_insns;     // the most instructions the block runs (known in the second pass)
    Tracking st;         // the stack and frame along the way being compiled
    u32 pinned;          // host registers the current instruction holds values in
    Needs needs;
    u32 piece_pc[MAX_PIECES], piece_end[MAX_PIECES];
    int pieces;
    bool forked;      // the block has used its one fork
    bool fork_ready;  // `fork` waits for the end of the way being compiled
    Fork fork;
    Tracking other_way;  // a branch that ends the block: the state for its second way
    Selection sel;
    Stub stubs[MAX_STUBS];
    int stub_count;
    StubWrite stub_writes[MAX_STUB_WRITES];
    int stub_write_count;
    const Needs* planned;  // second pass: what the guard tests (the first pass's findings)
    Homes home;
    int value_regs;  // VALUE_REGS[0 .. value_regs) hold stack words
    FirstPassView seen;
    Peel peel;
};

struct Translator {
    Frame f;
    Machine* m;
    u32 mem_size;
    u32 window;                  // bytes from GUEST_BASE where a block may start
    u32 key;                     // XORed into guest-chosen 32-bit values in host code
    u32 word_limit, byte_limit;  // mem_size - GUEST_BASE - (width): the largest valid offset
    CodeCache code;
    void (*enter)(Frame*, const void*);
    std::uint8_t* exit_code;
    std::uint8_t* lookup_miss;
    BlockIndex index;
    bool flush_pending;
    bool ready;
    bool no_code;
    bool limited;     // blocks are compiled with the budget check (limits.h)
    int const_count;  // Frame::consts in use
    Builder b;
};

// ---- stack.cpp ----
bool small(u32 v);
i32 const_at(Builder& b, u32 v);
void load_const(Builder& b, unsigned reg, u32 v);
void load_fp_plus(Builder& b, unsigned reg, u32 k);
void load_value(Builder& b, unsigned reg, const Value& v);
int slot_index(i32 depth);
i32 slot_depth(int i);
void note_stack(Builder& b, i64 low, i64 high);
void note_frame(Builder& b, i64 low, i64 high);
bool holds_reg(const Value& v);
void track(Builder& b, i32 depth, const Value& v);
void write_pending(Builder& b);
void write_and_forget(Builder& b);
unsigned take_reg(Builder& b);
Value reg_value(unsigned r);
Value pop(Builder& b);
void push(Builder& b, const Value& v);
unsigned in_reg(Builder& b, const Value& v);
void settle_flag(Builder& b);

// ---- homes.cpp ----
int home_index(const Builder& b, unsigned reg);
void release_home(Builder& b, unsigned h);
int home_of(const Builder& b, i32 k, u32 width);
bool touches_homes(const Builder& b, i32 k, u32 width);
void write_homes(Builder& b);
void load_homes(Builder& b);
void set_sync_range(Builder& b, const Needs& n);
void note_use(Builder& b, i32 k, u32 width, bool store);
void choose_homes(Builder& b);

// ---- memory.cpp, arithmetic.cpp, exits.cpp, selection.cpp, compile.cpp: instructions ----

// NEXT: go on after the instruction; JOINED: go on at resume_pc (after a selection); ENDED:
// the block ends here; STOP: the instruction is left to the stepper.
enum class Outcome { NEXT, JOINED, ENDED, STOP };

struct Insn {
    u32 op, pc, next, k, before;
};

void load_guest(Builder& b, u32 width, unsigned reg, unsigned index, i32 disp);
void store_guest(Builder& b, u32 width, unsigned index, i32 disp, unsigned reg);
void store_value(Builder& b, const Value& v, unsigned index, i32 disp, u32 width);
Outcome emit_load(Builder& b, const Insn& in, u32 width);
Outcome emit_store(Builder& b, const Insn& in, u32 width);
Outcome emit_binary(Builder& b, const Insn& in);
Outcome emit_unary(Builder& b, const Insn& in);
Outcome emit_insn(Builder& b, const Insn& in);

// ---- exits.cpp ----
Stub& new_stub(Builder& b, Stub::Kind kind);
void step_if(Builder& b, Cond cc, u32 pc, i32 depth, u32 before);
void finish(Builder& b, u32 insns, u32 target);
void exit_to(Builder& b, u32 target);
void exit_computed(Builder& b);
Outcome emit_branch(Builder& b, const Insn& in);
void emit_stub(Builder& b, const Stub& s);
void check_budget(Builder& b, int insns);
void emit_guard(Builder& b, const Needs& n);

// ---- selection.cpp, join.cpp ----
u32 regs_of(const Tracking& st);
u32 regs_of(const Deferred* d, int n);
bool try_select(Builder& b, const Insn& in, const Value& v);
bool join_ways(Builder& b, unsigned cond_reg, Cond first_runs);

// ---- compile.cpp ----
void* translate(Translator& t, u32 pc);
bool emit_shared(Translator& t);

// ---- run.cpp ----
void refresh_low_bound(Translator& t);
void flush(Translator& t);

// ---- profile.cpp: a profiled run's counting (profile_counts.h) ----
// Counted blocks are straight runs: no fork, no selection, no jump back past the guard.
// The block's record opened and its counter, after the guard.
void profile_block_entry(Builder& b);
// `in`, compiled (or a JMP followed), into the block's record.
void profile_insn(Builder& b, const Insn& in);
// A CALL (to in.k, or to eax when computed) or a LEAVE (to eax) about to leave the block, its
// count in r15: the profile's stack follows.
void profile_transfer(Builder& b, const Insn& in, bool computed);
// A stub stepping an instruction after `ran` of the block's, the block counted as run.
void profile_early_exit(Builder& b, u32 ran);
// The run loop's part: before entering translated code, after it returned, and a step.
void profile_after_exit(Translator& t);
Vm32Stepped profile_step(Translator& t, const Vm32WriteHook& hook, int& status);

}  // namespace virari::jit::vm32

#endif
