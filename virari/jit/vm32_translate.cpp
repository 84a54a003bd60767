// The TUQ-VM32 translator.
//
// A block is the straight run of instructions from a start pc up to and including the first
// control transfer (JMP, JZ, JNZ, CALL, CALLI, LEAVE), stopping before any instruction it does
// not translate (HALT, SYS, BCOPY, illegal opcodes, an operand past memory, an ENTER or ADJ
// that moves the stack too far) and after at most BLOCK_MAX_INSNS.  Untranslated instructions
// are stepped one at a time by step() below, by the interpreter's rules.
//
// Host registers while translated code runs: rbx the Frame, r12 the guest memory, r13 the
// stack pointer as the block found it, rbp the frame pointer, r14 acc, r15 the instruction
// counter.  rsi, rdi and r8..r11 hold stack words and homes; rax, rcx and rdx are scratch.
//
// The stack in registers.  The translator follows the stack word by word as it compiles: each
// slot the block touches (by its distance from the entry sp) holds a constant, a host
// register, or fp + a constant (LEA), and is either written to guest memory already or
// pending.  A push replaces the slot's pending value, so a word pushed and overwritten inside
// the block (the address of `LEA k; LOADW`, the operands of arithmetic) never reaches memory;
// a pop leaves the slot's pending value, since the interpreter leaves the word in memory below
// sp.  Every pending slot is written before anything could see memory: at every way out of
// the block, before a load, store or division that may fault or alias the stack, and before
// ENTER and LEAVE.  So at every point where the guest, a system call or a fault report looks,
// memory holds exactly what the interpreter's would.
//
// The guard.  A block starts by testing, once, everything its pushes, pops and frame accesses
// need: that the lowest and highest stack slot it touches, and the range of fp + k it reads
// and writes, lie in memory, at or above the break and above all translated code, and that the
// frame's range lies above the stack's (so frame accesses and stack slots never alias).  When
// that holds no instruction of the block can fault on them, so they are compiled without a
// test; when it does not, the block does not run and its first instruction is stepped.  The
// remaining faults (a computed load or store address, division by zero) leave through a stub
// that steps the instruction from its start, with memory already written back: the fault is
// then reported by step(), with the interpreter's kind, address and pc.
//
// Homes.  A block that jumps back to its own start keeps up to three of its frame words in host
// registers (R11, R10, R9, taken from the stack words' six) from its entry to its way out; a
// computed access that could reach them leaves the block first.
//
// Selections.  A short forward branch whose ways cannot fault or leave the block compiles both
// ways one after the other, neither writing memory; conditional moves at the join keep the
// results and the count of the way the branch would have taken.
//
// Writes into code.  Stack and frame accesses lie above translated code (the guard); a store
// to a computed address below the end of translated code is stepped, and step() looks every
// write it makes up in the code map (stores, pushes, BCOPY), and so are the bytes a system call
// wrote, which it lists (Machine::call_writes).  A hit throws the whole translation away before
// the next instruction runs, so the guest always runs what memory holds.
//
// Counts.  Every way out of a block adds the number of instructions executed along it to r15,
// a constant the translator knows; a stepped instruction is counted by step().
#include "virari/jit/engines.h"

#include "virari/vm32/vm32.h"

#if VIRARI_HAS_TRANSLATOR

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "virari/core/fault.h"
#include "virari/host/memory.h"
#include "virari/isa/guest_arith.h"
#include "virari/isa/vm32_isa.h"
#include "virari/jit/code_cache.h"
#include "virari/jit/run_frame.h"
#include "virari/jit/x64/emitter.h"
#include "virari/jit/x64/routines.h"
#include "virari/sys/syscall.h"

namespace virari {

namespace {

using namespace jit;
using u32 = std::uint32_t;
using i32 = std::int32_t;
using i64 = std::int64_t;

// Guest bytes from GUEST_BASE where a block may start.
constexpr u32 WINDOW_MAX = 16u << 20;
// The code cache and the block records: both bounded.
constexpr std::size_t CACHE_BYTES = 8u << 20;
constexpr u32 MAX_BLOCKS = 1u << 15;
constexpr int BLOCK_MAX_INSNS = 64;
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

// Why translated code returned.
enum Exit : u32 {
    EXIT_STEP,    // step the instruction at pc: untranslated, a failed guard, a possible fault
    EXIT_LINK,    // a fixed target not yet linked: link_site is the jump to patch
    EXIT_LOOKUP,  // a computed target not in the entry table
};

// What translated code reads and writes, at fixed offsets from rbx.
struct Frame {
    std::uint64_t low_bound;  // max(brk, GUEST_BASE, code_end): guarded accesses stay above
    std::uint64_t mem_size;
    std::uint8_t* mem;
    void* const* entries;
    std::uint8_t* link_site;  // EXIT_LINK: the end of the rel32 to patch
    std::int64_t icount;
    u32 pc;
    u32 sp;
    u32 fp;
    u32 acc;
    u32 exit;
    u32 code_end;  // translated code lies below this guest address
    u32 brk;
};

constexpr i32 F_LOW = offsetof(Frame, low_bound);
constexpr i32 F_MEM_SIZE = offsetof(Frame, mem_size);
constexpr i32 F_MEM = offsetof(Frame, mem);
constexpr i32 F_ENTRIES = offsetof(Frame, entries);
constexpr i32 F_LINK = offsetof(Frame, link_site);
constexpr i32 F_ICOUNT = offsetof(Frame, icount);
constexpr i32 F_PC = offsetof(Frame, pc);
constexpr i32 F_SP = offsetof(Frame, sp);
constexpr i32 F_FP = offsetof(Frame, fp);
constexpr i32 F_ACC = offsetof(Frame, acc);
constexpr i32 F_EXIT = offsetof(Frame, exit);
constexpr i32 F_CODE_END = offsetof(Frame, code_end);

// A piece of a translated block: the guest bytes [pc, end), marked in the code map, of the
// block that starts at entry_pc.  A block that follows a JMP has a piece on each side.
struct BlockRecord {
    u32 entry_pc;
    u32 pc;
    u32 end;
};
constexpr int MAX_PIECES = 6;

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
    enum Kind : std::uint8_t { STEP, LINK } kind;
    std::uint8_t* from;  // end of the rel32 that jumps here
    u32 pc;              // STEP: the instruction to step; LINK: the target
    i32 depth;           // STEP: sp - entry sp at that instruction
    u32 icount_add;      // STEP: the instructions before it in the block
    bool homes_live;     // the frame words kept in registers hold the guest's values
};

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
    // Selection (if-conversion): both ways of a short forward branch run, one after the other,
    // and conditional moves keep one way's results where they join.  While a way is compiled
    // (`selecting`) it may neither write memory nor leave the block: frame stores wait in
    // `deferred`, and anything else that would need to sets `refused`.
    bool selecting;
    bool refused;
    u32 reserved;  // registers holding values the way being compiled must leave alone
    Deferred deferred[MAX_DEFERRED];
    int deferred_count;
    Tracking select_saved, select_start, select_first;
    Deferred first_deferred[MAX_DEFERRED];
    int first_deferred_count;
    u32 resume_pc;  // where the block goes on after a selection
    // The first pass records, try by try, where it selected; the second, meeting the same tries
    // in the same order, selects exactly there.
    bool try_selected[MAX_SELECT_TRIES];
    int tries;      // tries of the first pass
    int try_index;  // the next try of this pass
    bool second_pass;
    bool disagreed;   // the second pass could not select where the first did
    int homes_limit;  // lowered until both passes agree
    Stub stubs[MAX_STUBS];
    int stub_count;
    // Frame words in host registers (second pass of a looping block): loaded after the guard,
    // kept across the block's jumps back to its own start, written back at every other way
    // out.  A computed load or store that could reach them leaves the block first.
    int homes;
    i32 home_k[MAX_HOMES];
    i32 home_lo, home_hi;  // the bytes [fp + home_lo, fp + home_hi) cover every home
    bool homes_live;
    int value_regs;  // VALUE_REGS[0 .. value_regs) hold stack words
    // What the first pass saw: the frame words used, whether the block jumps back to its own
    // start, and whether it moves fp (then it keeps no homes).
    FrameUse uses[MAX_FRAME_USES];
    int use_count;
    bool uses_overflow;
    bool loops;
    bool moves_fp;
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
    void** entries;          // host entry of the block starting at each window byte
    std::uint8_t* code_map;  // 1 for each window byte inside a translated block
    BlockRecord* blocks;
    u32 block_count;
    bool flush_pending;
    bool ready;
    bool no_code;
    Builder b;
};

void refresh_low_bound(Translator& t) {
    t.f.low_bound =
        std::max({std::uint64_t{t.f.brk}, std::uint64_t{GUEST_BASE}, std::uint64_t{t.f.code_end}});
}

// Whether guest bytes [a, a + n) (inside memory) overlap translated code; if so the translation
// is thrown away before the next instruction runs.
void note_write(Translator& t, u32 a, std::uint64_t n) {
    const u32 end = t.f.code_end;
    if (n == 0 || a >= end) return;
    const u32 last = u32(std::min<std::uint64_t>(std::uint64_t{a} + n, end));
    for (u32 i = a; i < last; ++i)
        if (t.code_map[i - GUEST_BASE]) {
            t.flush_pending = true;
            return;
        }
}

void flush(Translator& t) {
    for (u32 i = 0; i < t.block_count; ++i) {
        const BlockRecord& r = t.blocks[i];
        t.entries[r.entry_pc - GUEST_BASE] = nullptr;
        std::memset(t.code_map + (r.pc - GUEST_BASE), 0, r.end - r.pc);
    }
    t.block_count = 0;
    code_cache_flush(t.code);
    t.f.code_end = 0;
    t.f.link_site = nullptr;
    t.flush_pending = false;
    refresh_low_bound(t);
}

// ---- code emission ----

bool small(u32 v) {
    return i32(v) >= -128 && i32(v) <= 127;
}

// A 32-bit value into a register; one of the guest's choosing never appears in host code as
// itself (only XORed with the key), so a guest cannot place host instructions of its choice.
void load_const(Builder& b, unsigned reg, u32 v) {
    if (v == 0) {
        alu_reg(b.e, false, XOR, reg, reg);
    } else if (small(v)) {
        mov_imm32(b.e, reg, v);
    } else {
        mov_imm32(b.e, reg, v ^ b.t->key);
        alu_imm(b.e, false, XOR, reg, b.t->key);
    }
}

// reg = fp + k (wrapping).
void load_fp_plus(Builder& b, unsigned reg, u32 k) {
    if (small(k)) {
        lea(b.e, false, reg, RBP, i32(k));
    } else {
        load_const(b, reg, k);
        alu_reg(b.e, false, ADD, reg, RBP);
    }
}

void load_value(Builder& b, unsigned reg, const Value& v) {
    switch (v.kind) {
        case Kind::CONST: load_const(b, reg, v.k); break;
        case Kind::REG:
            if (v.reg != reg) mov_reg(b.e, false, reg, v.reg);
            break;
        case Kind::FP_PLUS: load_fp_plus(b, reg, v.k); break;
        case Kind::FLAG: b.e.full = true; break;  // never: settled first (else no block)
    }
}

// op reg, dword [r12 + index + disp].
void guest_op(Builder& b, std::initializer_list<std::uint8_t> opcode, unsigned reg, unsigned index,
              i32 disp) {
    op_sib_disp(b.e, false, opcode, reg, R12, index, disp);
}

// reg = the word, or the sign-extended byte, at [r12 + index + disp].
void load_guest(Builder& b, u32 width, unsigned reg, unsigned index, i32 disp) {
    if (width == 1)
        guest_op(b, {0x0F, 0xBE}, reg, index, disp);
    else
        guest_op(b, {0x8B}, reg, index, disp);
}

// Stores `v` (4 bytes, or its low byte) at [r12 + index + disp]; rax is scratch, `index` is not
// rax.
void store_value(Builder& b, const Value& v, unsigned index, i32 disp, u32 width) {
    if (b.selecting) {
        b.refused = true;  // a way of a selection writes no memory
        return;
    }
    if (v.kind == Kind::CONST && small(v.k)) {
        guest_op(b, {std::uint8_t(width == 1 ? 0xC6 : 0xC7)}, 0, index, disp);
        if (width == 1)
            put8(b.e, v.k);
        else
            put32(b.e, v.k);
        return;
    }
    unsigned reg = RAX;
    if (v.kind == Kind::REG && width == 4)
        reg = v.reg;
    else
        load_value(b, RAX, v);
    guest_op(b, {std::uint8_t(width == 1 ? 0x88 : 0x89)}, reg, index, disp);
}

int slot_index(i32 depth) {
    return (depth + DEPTH_LIMIT) / 4;
}

void note_stack(Builder& b, i64 low, i64 high) {
    Needs& n = b.needs;
    n.stack_low = n.stack ? std::min(n.stack_low, low) : low;
    n.stack_high = n.stack ? std::max(n.stack_high, high) : high;
    n.stack = true;
}

void note_frame(Builder& b, i64 low, i64 high) {
    Needs& n = b.needs;
    n.frame_low = n.frame ? std::min(n.frame_low, low) : low;
    n.frame_high = n.frame ? std::max(n.frame_high, high) : high;
    n.frame = true;
}

bool holds_reg(const Value& v) {
    return v.kind == Kind::REG || v.kind == Kind::FLAG;
}

void forget(Builder& b, Slot& s) {
    if (s.tracked && holds_reg(s.v)) --b.st.refs[s.v.reg];
    s.tracked = false;
    s.pending = false;
}

void track(Builder& b, i32 depth, const Value& v) {
    const int i = slot_index(depth);
    Slot& s = b.st.slots[i];
    forget(b, s);
    s.v = v;
    s.tracked = true;
    s.pending = true;
    if (holds_reg(v)) ++b.st.refs[v.reg];
    b.st.lo = std::min(b.st.lo, i);
    b.st.hi = std::max(b.st.hi, i + 1);
}

i32 slot_depth(int i) {
    return i * 4 - DEPTH_LIMIT;
}

// Writes every pending slot to guest memory.  Slots below sp are forgotten once written;
// those at or above it stay known.
void write_pending(Builder& b) {
    for (int i = b.st.lo; i < b.st.hi; ++i) {
        Slot& s = b.st.slots[i];
        if (!s.tracked) continue;
        if (s.pending) {
            store_value(b, s.v, R13, slot_depth(i), 4);
            s.pending = false;
        }
        if (slot_depth(i) < b.st.depth) forget(b, s);
    }
}

// Writes every pending slot and forgets them all: memory may since have changed under them.
void write_and_forget(Builder& b) {
    write_pending(b);
    for (int i = b.st.lo; i < b.st.hi; ++i) forget(b, b.st.slots[i]);
}

// A value register the current instruction may write: a free one, or one whose slots are
// written out and forgotten first.
unsigned take_reg(Builder& b) {
    const int n = b.value_regs;
    for (int i = 0; i < n; ++i) {
        const Reg r = VALUE_REGS[i];
        if (b.st.refs[r] == 0 && !((b.pinned | b.reserved) >> r & 1)) {
            b.pinned |= 1u << r;
            return r;
        }
    }
    // Rather a register that only words below sp hold: they would be written out anyway, and
    // nothing pops them again.
    u32 live = 0;  // registers a word at or above sp holds
    for (int i = std::max(b.st.lo, slot_index(b.st.depth)); i < b.st.hi; ++i) {
        const Slot& s = b.st.slots[i];
        if (s.tracked && holds_reg(s.v)) live |= 1u << s.v.reg;
    }
    int pick = -1;
    if (b.selecting) {
        b.refused = true;  // spilling writes memory
        return RAX;
    }
    for (int tries = 0; tries < n && pick < 0; ++tries) {
        const int i = (b.st.victim + tries) % n;
        if (!(b.pinned >> VALUE_REGS[i] & 1) && !(live >> VALUE_REGS[i] & 1)) pick = i;
    }
    for (int tries = 0; tries < n && pick < 0; ++tries) {
        const int i = (b.st.victim + tries) % n;
        if (!(b.pinned >> VALUE_REGS[i] & 1)) pick = i;
    }
    if (pick < 0) {
        b.e.full = true;  // not reached: an instruction holds at most three values
        return RAX;
    }
    b.st.victim = (pick + 1) % n;
    const Reg r = VALUE_REGS[pick];
    for (int i = b.st.lo; i < b.st.hi; ++i) {
        Slot& s = b.st.slots[i];
        if (!s.tracked || s.v.kind != Kind::REG || s.v.reg != r) continue;
        if (s.pending) store_value(b, s.v, R13, slot_depth(i), 4);
        forget(b, s);
    }
    b.pinned |= 1u << r;
    return r;
}

// ---- frame words in host registers ----
//
// A load of a home gives its register itself as the value; before the register changes (a
// store to the home, a selection's join, a reload), the words still holding the old value move
// to a fresh register.

int home_index(const Builder& b, unsigned reg) {
    for (int i = 0; i < b.homes; ++i)
        if (HOME_REGS[i] == reg) return i;
    return -1;
}

void release_home(Builder& b, unsigned h) {
    if (b.st.refs[h] == 0) return;
    const unsigned r = take_reg(b);
    mov_reg(b.e, false, r, h);
    for (int i = b.st.lo; i < b.st.hi; ++i) {
        Slot& s = b.st.slots[i];
        if (!s.tracked || !holds_reg(s.v) || s.v.reg != h) continue;
        s.v.reg = std::uint8_t(r);
        --b.st.refs[h];
        ++b.st.refs[r];
    }
}

// The home holding the word at fp + k, or -1.
int home_of(const Builder& b, i32 k, u32 width) {
    if (width != 4) return -1;
    for (int i = 0; i < b.homes; ++i)
        if (b.home_k[i] == k) return i;
    return -1;
}

// Whether bytes [fp + k, fp + k + width) touch a home other than as that exact word.
bool touches_homes(const Builder& b, i32 k, u32 width) {
    for (int i = 0; i < b.homes; ++i)
        if (i64{k} < i64{b.home_k[i]} + 4 && i64{k} + width > b.home_k[i]) return true;
    return false;
}

void write_homes(Builder& b) {
    for (int i = 0; i < b.homes; ++i) guest_op(b, {0x89}, HOME_REGS[i], RBP, b.home_k[i]);
}

void load_homes(Builder& b) {
    for (int i = 0; i < b.homes; ++i) guest_op(b, {0x8B}, HOME_REGS[i], RBP, b.home_k[i]);
}

// The first pass records each frame access, to choose the homes from.
void note_use(Builder& b, i32 k, u32 width, bool store) {
    for (int i = 0; i < b.use_count; ++i) {
        FrameUse& u = b.uses[i];
        if (u.k == k && u.width == width) {
            ++(store ? u.stores : u.loads);
            return;
        }
    }
    if (b.use_count == MAX_FRAME_USES) {
        b.uses_overflow = true;
        return;
    }
    b.uses[b.use_count++] = FrameUse{k, width, store ? 0u : 1u, store ? 1u : 0u};
}

// Chooses the homes of a block that jumps back to its own start: the frame words it stores
// to, then those it loads most, used at least twice and only as whole words.
void choose_homes(Builder& b) {
    b.homes = 0;
    if (!b.loops || b.moves_fp || b.uses_overflow) return;
    bool taken[MAX_FRAME_USES] = {};
    while (b.homes < b.homes_limit) {
        int best = -1;
        u32 best_score = 0;
        for (int i = 0; i < b.use_count; ++i) {
            const FrameUse& u = b.uses[i];
            // Offsets beyond a byte would put guest-chosen bytes into host code.
            if (taken[i] || u.width != 4 || u.loads + u.stores < 2 || !small(u32(u.k))) continue;
            bool alone = true;
            for (int j = 0; j < b.use_count; ++j)
                if (j != i && i64{b.uses[j].k} < i64{u.k} + 4 &&
                    i64{b.uses[j].k} + b.uses[j].width > u.k)
                    alone = false;
            if (!alone) continue;
            const u32 score = (u.stores ? 1u << 16 : 0u) + u.loads + u.stores;
            if (score > best_score) {
                best = i;
                best_score = score;
            }
        }
        if (best < 0) break;
        taken[best] = true;
        b.home_k[b.homes++] = b.uses[best].k;
    }
    b.home_lo = b.home_hi = 0;
    for (int i = 0; i < b.homes; ++i) {
        b.home_lo = i == 0 ? b.home_k[i] : std::min(b.home_lo, b.home_k[i]);
        b.home_hi = i == 0 ? b.home_k[i] + 4 : std::max(b.home_hi, b.home_k[i] + 4);
    }
}

Value reg_value(unsigned r) {
    return Value{Kind::REG, std::uint8_t(r), 0};
}

Value pop(Builder& b) {
    note_stack(b, b.st.depth, b.st.depth + 4);
    Slot& s = b.st.slots[slot_index(b.st.depth)];
    Value v;
    if (s.tracked) {
        v = s.v;
        if (holds_reg(v)) b.pinned |= 1u << v.reg;
        if (!s.pending) forget(b, s);
    } else {
        const unsigned r = take_reg(b);
        guest_op(b, {0x8B}, r, R13, b.st.depth);
        v = reg_value(r);
    }
    b.st.depth += 4;
    return v;
}

void push(Builder& b, const Value& v) {
    b.st.depth -= 4;
    note_stack(b, b.st.depth, b.st.depth + 4);
    track(b, b.st.depth, v);
}

// The register that holds v: its own, or a fresh one loaded with it.
unsigned in_reg(Builder& b, const Value& v) {
    if (v.kind == Kind::REG) return v.reg;
    const unsigned r = take_reg(b);
    load_value(b, r, v);
    return r;
}

Stub& new_stub(Builder& b, Stub::Kind kind) {
    static Stub overflow;  // never used: MAX_STUBS covers a full block
    if (b.stub_count >= MAX_STUBS) {
        b.e.full = true;
        return overflow;
    }
    if (b.selecting) {
        b.refused = true;  // a way of a selection never leaves the block
        return overflow;
    }
    Stub& s = b.stubs[b.stub_count++];
    s = Stub{};
    s.kind = kind;
    s.from = b.e.at;
    s.homes_live = b.homes_live;
    return s;
}

// A conditional exit that steps the instruction at pc, which began at sp = entry sp + depth
// after `before` instructions of the block; memory must already hold every pending slot.
void step_if(Builder& b, Cond cc, u32 pc, i32 depth, u32 before) {
    jcc_rel32(b.e, cc);
    Stub& s = new_stub(b, Stub::STEP);
    s.pc = pc;
    s.depth = depth;
    s.icount_add = before;
}

void jump_to(Emitter& e, const std::uint8_t* target) {
    jmp_rel32(e);
    if (!e.full) patch_rel32(e.at, target);
}

// Leaves the block with every pending slot written, sp and the count brought up to date.
void finish(Builder& b, u32 insns) {
    write_pending(b);
    if (b.st.depth) lea(b.e, false, R13, R13, b.st.depth);
    alu_imm(b.e, true, ADD, R15, insns);
}

// Jumps to the block at the fixed guest address `target` (after finish).
void exit_to(Builder& b, u32 target) {
    Translator& t = *b.t;
    const u32 at = target - GUEST_BASE;
    const std::uint8_t* known = nullptr;
    // Back to its own start with sp and fp as they were: nothing the guard tested has moved
    // (only system calls and translation move the bounds, and neither happens in a block).
    if (target == b.start_pc && b.st.depth == 0 && !b.st.fp_moved) {
#ifdef VIRARI_FUZZ_BUDGET
        // Fuzzing builds still ask whether the whole block fits in the budget.
        lea(b.e, true, RAX, R15, i32(b.block_insns));
        alu_imm(b.e, true, CMP, RAX, VIRARI_FUZZ_BUDGET);
        step_if(b, CC_G, b.start_pc, 0, 0);
#endif
        // The homes stay in their registers.
        b.loops = true;
        jump_to(b.e, b.body);
        return;
    }
    write_homes(b);
    if (target == b.start_pc)
        known = b.entry;
    else if (at < t.window && t.entries[at])
        known = writable_view(t.code, t.entries[at]);
    if (known) {
        jump_to(b.e, known);
        return;
    }
    jmp_rel32(b.e);
    Stub& s = new_stub(b, Stub::LINK);
    s.pc = target;
}

// Jumps to the block at the guest address in eax (after finish), through the entry table.
void exit_computed(Builder& b) {
    Emitter& e = b.e;
    write_homes(b);
    lea(e, false, RCX, RAX, -i32(GUEST_BASE));
    alu_imm(e, false, CMP, RCX, b.t->window);
    jcc_rel32(e, CC_AE);
    if (!e.full) patch_rel32(e.at, b.t->lookup_miss);
    mov_load(e, true, RDX, RBX, F_ENTRIES);
    op_sib(e, true, {0x8B}, RDX, RDX, RCX, 8);  // mov rdx, [rdx + rcx*8]
    op_reg(e, true, {0x85}, RDX, RDX);          // test rdx, rdx
    jcc_rel32(e, CC_E);
    if (!e.full) patch_rel32(e.at, b.t->lookup_miss);
    op_reg(e, false, {0xFF}, 4, RDX);  // jmp rdx
}

// The guest address in eax checked for an access of `width` bytes (and, for a store, against
// translated code): a failure steps the instruction.
void check_address(Builder& b, u32 width, bool store, u32 pc, i32 depth, u32 before) {
    Emitter& e = b.e;
    lea(e, false, RDX, RAX, -i32(GUEST_BASE));
    alu_imm(e, false, CMP, RDX, width == 1 ? b.t->byte_limit : b.t->word_limit);
    step_if(b, CC_A, pc, depth, before);
    if (store) {
        alu_mem(e, false, CMP, RAX, RBX, F_CODE_END);
        step_if(b, CC_B, pc, depth, before);
    }
    // An access reaching a frame word held in a register: stepped, with the homes written
    // back.  Formed in 64 bits: (address + width - 1 - home_lo) - fp is below the span exactly
    // when the access overlaps [fp + home_lo, fp + home_hi).
    if (b.homes) {
        lea(e, true, RDX, RAX, i32(width - 1) - b.home_lo);
        alu_reg(e, true, SUB, RDX, RBP);
        alu_imm(e, true, CMP, RDX, u32(b.home_hi - b.home_lo) + width - 1);
        step_if(b, CC_B, pc, depth, before);
    }
}

// Where a load or store address lies, as far as the translator knows.
enum class Place {
    FRAME,  // fp + k with the fp the block was entered with: under the guard
    SLOT,   // fp + k after an ENTER of this block: a known distance from the entry sp
    ANY,    // anywhere: checked when it runs
};

Place place_of(const Builder& b, const Value& a, i32& at) {
    if (a.kind != Kind::FP_PLUS) return Place::ANY;
    const i64 k = i32(a.k);
    if (!b.st.fp_moved) {
        at = i32(k);
        return k >= -FRAME_OFFSET_MAX && k <= FRAME_OFFSET_MAX ? Place::FRAME : Place::ANY;
    }
    const i64 d = b.st.fp_depth + k;
    at = i32(d);
    return d >= -DEPTH_LIMIT && d <= DEPTH_LIMIT ? Place::SLOT : Place::ANY;
}

// NEXT: go on after the instruction; JOINED: go on at resume_pc (after a selection); ENDED:
// the block ends here; STOP: the instruction is left to step().
enum class Outcome { NEXT, JOINED, ENDED, STOP };

struct Insn {
    u32 op, pc, next, k, before;
};

Outcome emit_load(Builder& b, const Insn& in, u32 width) {
    const i32 depth0 = b.st.depth;
    const Value a = pop(b);
    i32 at = 0;
    const Place place = place_of(b, a, at);
    if (b.selecting) {
        // A load of a word stored earlier in the same way reads the waiting value.
        if (place != Place::FRAME) b.refused = true;
        for (int i = 0; i < b.deferred_count && !b.refused; ++i) {
            const Deferred& d = b.deferred[i];
            if (i64{at} >= i64{d.k} + d.width || i64{at} + width <= d.k) continue;
            if (d.k != at || d.width != 4 || width != 4) {
                b.refused = true;
                break;
            }
            note_frame(b, at, i64{at} + width);
            push(b, d.v);
            return Outcome::NEXT;
        }
        if (b.refused || (touches_homes(b, at, width) && home_of(b, at, width) < 0))
            return b.refused = true, Outcome::STOP;
    }
    if (place == Place::FRAME) {
        note_frame(b, at, i64{at} + width);
        note_use(b, at, width, false);
        const int home = home_of(b, at, width);
        if (home >= 0) {
            push(b, reg_value(HOME_REGS[home]));
            return Outcome::NEXT;
        }
        const unsigned r = take_reg(b);
        if (touches_homes(b, at, width)) write_homes(b);
        if (small(a.k)) {
            load_guest(b, width, r, RBP, i32(a.k));
        } else {
            load_fp_plus(b, RAX, a.k);
            load_guest(b, width, r, RAX, 0);
        }
        push(b, reg_value(r));
    } else if (place == Place::SLOT) {
        const unsigned r = take_reg(b);
        write_pending(b);
        note_stack(b, at, i64{at} + width);
        load_guest(b, width, r, R13, at);
        push(b, reg_value(r));
    } else {
        const unsigned r = take_reg(b);
        write_pending(b);
        load_value(b, RAX, a);
        check_address(b, width, false, in.pc, depth0, in.before);
        load_guest(b, width, r, RAX, 0);
        push(b, reg_value(r));
    }
    return Outcome::NEXT;
}

// A frame store inside a way of a selection: kept until the ways join.
Outcome defer_store(Builder& b, Place place, i32 at, u32 width, const Value& v) {
    if (place != Place::FRAME || !small(u32(at)) ||
        (touches_homes(b, at, width) && home_of(b, at, width) < 0))
        return b.refused = true, Outcome::STOP;
    Deferred* slot = nullptr;
    for (int i = 0; i < b.deferred_count; ++i) {
        Deferred& d = b.deferred[i];
        if (d.k == at && d.width == width)
            slot = &d;
        else if (i64{at} < i64{d.k} + d.width && i64{at} + width > d.k)
            return b.refused = true, Outcome::STOP;
    }
    if (!slot) {
        if (b.deferred_count == MAX_DEFERRED) return b.refused = true, Outcome::STOP;
        slot = &b.deferred[b.deferred_count++];
    } else if (holds_reg(slot->v)) {
        --b.st.refs[slot->v.reg];
    }
    note_frame(b, at, i64{at} + width);
    note_use(b, at, width, true);
    *slot = Deferred{at, width, v};
    if (holds_reg(v)) ++b.st.refs[v.reg];  // the value lives until the ways join
    push(b, v);
    return Outcome::NEXT;
}

Outcome emit_store(Builder& b, const Insn& in, u32 width) {
    const i32 depth0 = b.st.depth;
    Value v = pop(b);
    const Value a = pop(b);
    if (v.kind == Kind::FP_PLUS) v = reg_value(in_reg(b, v));
    i32 at = 0;
    const Place place = place_of(b, a, at);
    if (b.selecting) return defer_store(b, place, at, width, v);
    const int home = place == Place::FRAME ? home_of(b, at, width) : -1;
    if (home >= 0) {
        note_frame(b, at, i64{at} + width);
        note_use(b, at, width, true);
        if (!(v.kind == Kind::REG && v.reg == HOME_REGS[home])) {
            release_home(b, HOME_REGS[home]);
            load_value(b, HOME_REGS[home], v);
        }
    } else if (place == Place::FRAME) {
        note_frame(b, at, i64{at} + width);
        note_use(b, at, width, true);
        // Part of a home's word: memory is brought up to date around the store.
        const bool touches = touches_homes(b, at, width);
        if (touches) write_homes(b);
        if (small(a.k)) {
            if (width == 1 && v.kind == Kind::REG) {
                mov_reg(b.e, false, RCX, v.reg);
                guest_op(b, {0x88}, RCX, RBP, i32(a.k));
            } else {
                store_value(b, v, RBP, i32(a.k), width);
            }
        } else {
            load_fp_plus(b, RCX, a.k);
            store_value(b, v, RCX, 0, width);
        }
        if (touches) {
            for (int i = 0; i < b.homes; ++i) release_home(b, HOME_REGS[i]);
            load_homes(b);
        }
    } else if (place == Place::SLOT) {
        write_and_forget(b);
        note_stack(b, at, i64{at} + width);
        store_value(b, v, R13, at, width);
    } else {
        write_and_forget(b);
        load_value(b, RAX, a);
        check_address(b, width, true, in.pc, depth0, in.before);
        if (v.kind == Kind::REG) {
            mov_reg(b.e, false, RCX, v.reg);
            guest_op(b, {std::uint8_t(width == 1 ? 0x88 : 0x89)}, RCX, RAX, 0);
        } else if (small(v.k)) {
            store_value(b, v, RAX, 0, width);
        } else {
            load_const(b, RCX, v.k);
            guest_op(b, {std::uint8_t(width == 1 ? 0x88 : 0x89)}, RCX, RAX, 0);
        }
    }
    push(b, v);
    return Outcome::NEXT;
}

u32 fold_binary(u32 op, u32 a, u32 b) {
    switch (op) {
        case isa::VM32_ADD: return arith::add(a, b);
        case isa::VM32_SUB: return arith::sub(a, b);
        case isa::VM32_MUL: return arith::mul(a, b);
        case isa::VM32_DIV: return arith::div_signed(a, b);
        case isa::VM32_REM: return arith::rem_signed(a, b);
        case isa::VM32_AND: return a & b;
        case isa::VM32_OR: return a | b;
        case isa::VM32_XOR: return a ^ b;
        case isa::VM32_SHL: return arith::shl(a, b);
        case isa::VM32_SRA: return arith::sra(a, b);
        case isa::VM32_SRL: return arith::srl(a, b);
        case isa::VM32_SEQ: return arith::flag(a == b);
        case isa::VM32_SNE: return arith::flag(a != b);
        case isa::VM32_SLT: return arith::flag(arith::lt_signed(a, b));
        case isa::VM32_SLE: return arith::flag(arith::le_signed(a, b));
        case isa::VM32_SGT: return arith::flag(arith::lt_signed(b, a));
        default: return arith::flag(arith::le_signed(b, a));  // SGE
    }
}

// The operand b of a two-operand instruction as an ALU source: nothing emitted for a small
// constant (the caller uses the immediate form), else a register.
unsigned source_reg(Builder& b, const Value& v) {
    if (v.kind == Kind::REG) return v.reg;
    load_value(b, RCX, v);
    return RCX;
}

Outcome emit_divide(Builder& b, const Insn& in, const Value& av, const Value& bv, i32 depth0) {
    Emitter& e = b.e;
    const bool may_be_zero = bv.kind != Kind::CONST || bv.k == 0;
    const unsigned r = take_reg(b);
    if (may_be_zero) write_pending(b);
    load_value(b, RAX, av);
    load_value(b, RCX, bv);
    if (may_be_zero) {
        op_reg(e, false, {0x85}, RCX, RCX);
        step_if(b, CC_E, in.pc, depth0, in.before);
    }
    const bool remainder = in.op == isa::VM32_REM;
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
    mov_reg(e, false, r, remainder ? RDX : RAX);
    push(b, reg_value(r));
    return Outcome::NEXT;
}

Outcome emit_binary(Builder& b, const Insn& in) {
    Emitter& e = b.e;
    const i32 depth0 = b.st.depth;
    const Value bv = pop(b);
    const Value av = pop(b);
    const u32 op = in.op;
    const bool divides = op == isa::VM32_DIV || op == isa::VM32_REM;
    if (av.kind == Kind::CONST && bv.kind == Kind::CONST && !(divides && bv.k == 0)) {
        push(b, Value{Kind::CONST, 0, fold_binary(op, av.k, bv.k)});
        return Outcome::NEXT;
    }
    // LEA k; PUSH c; ADD (or SUB) is still an address in the frame.
    if (av.kind == Kind::FP_PLUS && bv.kind == Kind::CONST &&
        (op == isa::VM32_ADD || op == isa::VM32_SUB)) {
        push(b, Value{Kind::FP_PLUS, 0, op == isa::VM32_ADD ? av.k + bv.k : av.k - bv.k});
        return Outcome::NEXT;
    }
    if (divides) return emit_divide(b, in, av, bv, depth0);
    const unsigned r = take_reg(b);
    load_value(b, r, av);
    const bool imm = bv.kind == Kind::CONST && small(bv.k);
    switch (op) {
        case isa::VM32_ADD:
        case isa::VM32_SUB:
        case isa::VM32_AND:
        case isa::VM32_OR:
        case isa::VM32_XOR: {
            const Alu alu = op == isa::VM32_ADD   ? ADD
                            : op == isa::VM32_SUB ? SUB
                            : op == isa::VM32_AND ? AND
                            : op == isa::VM32_OR  ? OR
                                                  : XOR;
            if (imm)
                alu_imm(e, false, alu, r, bv.k);
            else
                alu_reg(e, false, alu, r, source_reg(b, bv));
            break;
        }
        case isa::VM32_MUL:
            op_reg(e, false, {0x0F, 0xAF}, r, source_reg(b, bv));  // imul r, src
            break;
        case isa::VM32_SHL:
        case isa::VM32_SRA:
        case isa::VM32_SRL: {
            const Shift shift = op == isa::VM32_SHL ? SHL : op == isa::VM32_SRA ? SAR : SHR;
            if (bv.kind == Kind::CONST) {
                if (bv.k & 31) shift_imm(e, shift, r, bv.k & 31);
            } else {
                load_value(b, RCX, bv);
                shift_cl(e, shift, r);
            }
            break;
        }
        default: {  // SEQ .. SGE
            static constexpr Cond set_cond[] = {CC_E, CC_NE, CC_L, CC_LE, CC_G, CC_GE};
            if (imm)
                alu_imm(e, false, CMP, r, bv.k);
            else
                alu_reg(e, false, CMP, r, source_reg(b, bv));
            push(b, Value{Kind::FLAG, std::uint8_t(r), set_cond[op - isa::VM32_SEQ]});
            return Outcome::NEXT;
        }
    }
    push(b, reg_value(r));
    return Outcome::NEXT;
}

// Turns a comparison's result on top of the stack into 0 or 1 in its register.
void settle_flag(Builder& b) {
    Slot& s = b.st.slots[slot_index(b.st.depth)];
    if (!s.tracked || s.v.kind != Kind::FLAG) return;
    op_reg(b.e, false, {0x0F, std::uint8_t(0x90 | s.v.k)}, 0, RAX);  // setcc al
    op_reg(b.e, false, {0x0F, 0xB6}, s.v.reg, RAX);                  // movzx r, al
    s.v = reg_value(s.v.reg);
}

Outcome emit_unary(Builder& b, const Insn& in) {
    Emitter& e = b.e;
    const Value v = pop(b);
    if (v.kind == Kind::CONST) {
        const u32 x = v.k;
        const u32 r = in.op == isa::VM32_NEG    ? arith::sub(0, x)
                      : in.op == isa::VM32_NOT  ? ~x
                      : in.op == isa::VM32_LNOT ? arith::flag(x == 0)
                                                : arith::sign_extend_byte(x);
        push(b, Value{Kind::CONST, 0, r});
        return Outcome::NEXT;
    }
    const unsigned r = take_reg(b);
    load_value(b, r, v);
    switch (in.op) {
        case isa::VM32_NEG: op_reg(e, false, {0xF7}, 3, r); break;
        case isa::VM32_NOT: op_reg(e, false, {0xF7}, 2, r); break;
        case isa::VM32_LNOT:
            op_reg(e, false, {0x85}, r, r);
            op_reg(e, false, {0x0F, 0x94}, 0, RAX);  // sete al
            op_reg(e, false, {0x0F, 0xB6}, r, RAX);  // movzx r, al
            break;
        default:  // SXB
            mov_reg(e, false, RAX, r);
            op_reg(e, false, {0x0F, 0xBE}, r, RAX);  // movsx r, al
            break;
    }
    push(b, reg_value(r));
    return Outcome::NEXT;
}

// ---- selection: both ways of a short forward branch, joined by conditional moves ----

Outcome emit_insn(Builder& b, const Insn& in);

bool selectable(u32 op) {
    switch (op) {
        case isa::VM32_PUSH:
        case isa::VM32_LEA:
        case isa::VM32_LOADB:
        case isa::VM32_LOADW:
        case isa::VM32_STOREB:
        case isa::VM32_STOREW:
        case isa::VM32_DUP:
        case isa::VM32_DROP:
        case isa::VM32_SWAP:
        case isa::VM32_SXB:
        case isa::VM32_NEG:
        case isa::VM32_LNOT:
        case isa::VM32_NOT:
        case isa::VM32_PUSHACC:
        case isa::VM32_ADJ: return true;
        default: return op >= isa::VM32_FIRST_BINARY && op <= isa::VM32_LAST_BINARY;
    }
}

// The host registers the values of a state hold.
u32 regs_of(const Tracking& st) {
    u32 regs = 0;
    for (int i = st.lo; i < st.hi; ++i)
        if (st.slots[i].tracked && holds_reg(st.slots[i].v)) regs |= 1u << st.slots[i].v.reg;
    return regs;
}

u32 regs_of(const Deferred* d, int n) {
    u32 regs = 0;
    for (int i = 0; i < n; ++i)
        if (holds_reg(d[i].v)) regs |= 1u << d[i].v.reg;
    return regs;
}

// Compiles [from, to) as one way of a selection; the first way may end in a JMP, whose target
// becomes `join`.  False when the way cannot run unconditionally.
bool compile_select_way(Builder& b, u32 from, u32 to, bool first, u32& join) {
    const std::uint8_t* mem = b.t->f.mem;
    for (u32 at = from; at < to;) {
        const u32 op = mem[at];
        const isa::Vm32Op& info = isa::vm32_op(op);
        if (info.length == 0 || at + info.length > to) return false;
        if (b.st.compiled + 1 >= u32(BLOCK_MAX_INSNS)) return false;
        if (b.st.depth - 8 < -DEPTH_LIMIT || b.st.depth + 8 > DEPTH_LIMIT) return false;
        Insn in{op, at, at + info.length, 0, b.st.count};
        if (info.operand == isa::Vm32Operand::Word) in.k = load_u32(mem + at + 1);
        ++b.st.count;
        ++b.st.compiled;
        if (op == isa::VM32_JMP) {
            if (!first || in.next != to) return false;
            join = in.k;
            break;
        }
        if (!selectable(op)) return false;
        settle_flag(b);
        b.pinned = 0;
        if (emit_insn(b, in) != Outcome::NEXT || b.refused) return false;
        at = in.next;
    }
    b.pinned = 0;
    settle_flag(b);
    return !b.refused;
}

// One value of the joined state: `first` where the first way ran, else `second`.
struct Merge {
    Value first, second;
    unsigned reg;
};

bool same_value(const Value& x, const Value& y) {
    return x.kind == y.kind && x.reg == y.reg && x.k == y.k;
}

// The register holding v: its own, or `scratch` loaded with it.
unsigned value_in(Builder& b, const Value& v, unsigned scratch) {
    if (v.kind == Kind::REG) return v.reg;
    load_value(b, scratch, v);
    return scratch;
}

// Joins the first way (select_first, first_deferred) and the second (st, deferred): conditional
// moves on `cond_reg` (first_runs when the first way ran) give each differing slot, frame word
// and home the value of the way that ran, and the count the instructions it ran.  False, with
// nothing emitted, when the two cannot be joined.
bool join_ways(Builder& b, unsigned cond_reg, Cond first_runs) {
    const Tracking& a = b.select_first;
    Tracking& s = b.st;
    if (a.depth != s.depth || a.fp_moved || s.fp_moved) return false;
    const int lo = std::min(a.lo, s.lo), hi = std::max(a.hi, s.hi);
    // Homes a way stores to change at the join: words holding their old value move first.
    u32 updated = 0;
    for (int i = 0; i < b.first_deferred_count; ++i) {
        const int h = home_of(b, b.first_deferred[i].k, b.first_deferred[i].width);
        if (h >= 0) updated |= 1u << HOME_REGS[h];
    }
    for (int i = 0; i < b.deferred_count; ++i) {
        const int h = home_of(b, b.deferred[i].k, b.deferred[i].width);
        if (h >= 0) updated |= 1u << HOME_REGS[h];
    }
    const auto moves = [&](const Value& v) {
        return v.kind == Kind::REG && (updated >> v.reg & 1);
    };
    // Words that differ between the ways (or that one way pushed and the other left in memory)
    // join in a register where one is free, one for each distinct pair of values, the words
    // nearest the top first; the others are stored where the ways join, through a conditional
    // move, and from then on known only in memory.
    Merge merges[16];
    int merge_count = 0;
    int wanted[SLOT_COUNT];
    int wanted_count = 0;
    int in_memory[SLOT_COUNT];
    int in_memory_count = 0;
    bool written[SLOT_COUNT] = {};
    for (int i = hi - 1; i >= lo; --i) {
        const Slot& x = a.slots[i];
        const Slot& y = s.slots[i];
        if (!x.tracked && !y.tracked) continue;
        if (x.tracked != y.tracked) {
            // Known on one way only: a word also in memory needs nothing.
            if ((x.tracked && x.pending) || (y.tracked && y.pending))
                in_memory[in_memory_count++] = i;
            continue;
        }
        if (same_value(x.v, y.v) && !moves(x.v)) continue;
        wanted[wanted_count++] = i;
    }
    // Frame words stored on either way: no two may overlap unless they are the same word.
    Deferred keys[2 * MAX_DEFERRED];
    int key_count = 0;
    for (int w = 0; w < 2; ++w) {
        const Deferred* d = w == 0 ? b.first_deferred : b.deferred;
        const int n = w == 0 ? b.first_deferred_count : b.deferred_count;
        for (int i = 0; i < n; ++i) {
            bool known = false;
            for (int j = 0; j < key_count; ++j) {
                if (keys[j].k == d[i].k && keys[j].width == d[i].width) {
                    known = true;
                } else if (i64{d[i].k} < i64{keys[j].k} + keys[j].width &&
                           i64{d[i].k} + d[i].width > keys[j].k) {
                    return false;
                }
            }
            if (!known) keys[key_count++] = d[i];
        }
    }
    const u32 busy = regs_of(a) | regs_of(s) | regs_of(b.first_deferred, b.first_deferred_count) |
                     regs_of(b.deferred, b.deferred_count) | 1u << cond_reg;
    int free_at = 0;
    const auto free_reg = [&]() -> int {
        while (free_at < b.value_regs && (busy >> VALUE_REGS[free_at] & 1)) ++free_at;
        return free_at < b.value_regs ? VALUE_REGS[free_at++] : -1;
    };
    // A frame word's new value held in a home that itself changes at the join is copied first,
    // so that no home's update changes another word's source.
    unsigned copy_from[MAX_HOMES], copy_to[MAX_HOMES];
    int copy_count = 0;
    for (int w = 0; w < 2; ++w) {
        const Deferred* d = w == 0 ? b.first_deferred : b.deferred;
        const int n = w == 0 ? b.first_deferred_count : b.deferred_count;
        for (int i = 0; i < n; ++i) {
            if (!moves(d[i].v)) continue;
            bool known = false;
            for (int c = 0; c < copy_count; ++c) known |= copy_from[c] == d[i].v.reg;
            if (known) continue;
            const int r = free_reg();
            if (r < 0 || copy_count == MAX_HOMES) return false;
            copy_from[copy_count] = d[i].v.reg;
            copy_to[copy_count++] = unsigned(r);
        }
    }
    for (int w = 0; w < wanted_count; ++w) {
        const Value& x = a.slots[wanted[w]].v;
        const Value& y = s.slots[wanted[w]].v;
        bool seen = false;
        for (int m = 0; m < merge_count; ++m)
            seen |= same_value(merges[m].first, x) && same_value(merges[m].second, y);
        if (seen) continue;
        const int r = merge_count < 16 ? free_reg() : -1;
        if (r >= 0)
            merges[merge_count++] = Merge{x, y, unsigned(r)};
        else
            in_memory[in_memory_count++] = wanted[w];
    }

    Emitter& e = b.e;
    const Cond second_runs = Cond(first_runs ^ 1);
    for (int m = 0; m < merge_count; ++m) {
        load_value(b, merges[m].reg, merges[m].second);
        const unsigned src = value_in(b, merges[m].first, RAX);
        op_reg(e, false, {0x85}, cond_reg, cond_reg);
        cmov(e, false, first_runs, merges[m].reg, src);
    }
    for (int m = 0; m < in_memory_count; ++m) {
        const int i = in_memory[m];
        const Slot& x = a.slots[i];
        const Slot& y = s.slots[i];
        // rdx: the second way's word (or memory's); the first way's replaces it when it ran.
        if (y.tracked)
            load_value(b, RDX, y.v);
        else
            guest_op(b, {0x8B}, RDX, R13, slot_depth(i));
        unsigned src = RAX;
        if (x.tracked)
            src = value_in(b, x.v, RAX);
        else
            guest_op(b, {0x8B}, RAX, R13, slot_depth(i));
        op_reg(e, false, {0x85}, cond_reg, cond_reg);
        cmov(e, false, first_runs, RDX, src);
        guest_op(b, {0x89}, RDX, R13, slot_depth(i));
        written[i] = true;
    }
    for (int c = 0; c < copy_count; ++c) {
        mov_reg(e, false, copy_to[c], copy_from[c]);
        for (int w = 0; w < 2; ++w) {
            Deferred* d = w == 0 ? b.first_deferred : b.deferred;
            const int n = w == 0 ? b.first_deferred_count : b.deferred_count;
            for (int i = 0; i < n; ++i)
                if (d[i].v.kind == Kind::REG && d[i].v.reg == copy_from[c])
                    d[i].v.reg = std::uint8_t(copy_to[c]);
        }
    }
    const auto find = [](const Deferred* d, int n, const Deferred& key) -> const Deferred* {
        for (int i = 0; i < n; ++i)
            if (d[i].k == key.k && d[i].width == key.width) return &d[i];
        return nullptr;
    };
    for (int i = 0; i < key_count; ++i) {
        const Deferred* x = find(b.first_deferred, b.first_deferred_count, keys[i]);
        const Deferred* y = find(b.deferred, b.deferred_count, keys[i]);
        const int home = home_of(b, keys[i].k, keys[i].width);
        if (home >= 0) {
            const unsigned h = HOME_REGS[home];
            if (!y) {
                const unsigned src = value_in(b, x->v, RAX);
                op_reg(e, false, {0x85}, cond_reg, cond_reg);
                cmov(e, false, first_runs, h, src);
            } else if (!x) {
                const unsigned src = value_in(b, y->v, RAX);
                op_reg(e, false, {0x85}, cond_reg, cond_reg);
                cmov(e, false, second_runs, h, src);
            } else {
                load_value(b, h, y->v);
                const unsigned src = value_in(b, x->v, RAX);
                op_reg(e, false, {0x85}, cond_reg, cond_reg);
                cmov(e, false, first_runs, h, src);
            }
            continue;
        }
        // A frame word in memory: the way that did not store it keeps what memory holds.
        const u32 width = keys[i].width;
        const i32 k = keys[i].k;
        if (y)
            load_value(b, RDX, y->v);
        else
            load_guest(b, width, RDX, RBP, k);
        unsigned src = RAX;
        if (x)
            src = value_in(b, x->v, RAX);
        else
            load_guest(b, width, RAX, RBP, k);
        op_reg(e, false, {0x85}, cond_reg, cond_reg);
        cmov(e, false, first_runs, RDX, src);
        guest_op(b, {std::uint8_t(width == 1 ? 0x88 : 0x89)}, RDX, RBP, k);
    }
    // The count: the longer way's is kept, the shorter way takes back the difference.
    if (a.count != s.count) {
        const u32 diff = a.count > s.count ? a.count - s.count : s.count - a.count;
        alu_reg(e, false, XOR, RAX, RAX);
        mov_imm32(e, RCX, diff);
        op_reg(e, true, {0xF7}, 3, RCX);  // neg rcx
        op_reg(e, false, {0x85}, cond_reg, cond_reg);
        cmov(e, true, a.count < s.count ? first_runs : second_runs, RAX, RCX);
        alu_reg(e, true, ADD, R15, RAX);
    }

    // The joined state: the second way's, with the merged words in their new registers.
    const u32 compiled = a.compiled + s.compiled - b.select_start.compiled;
    const u32 count = std::max(a.count, s.count);
    for (int i = lo; i < hi; ++i) {
        const Slot& x = a.slots[i];
        Slot& y = s.slots[i];
        if (x.tracked != y.tracked || written[i]) {
            y.tracked = y.pending = false;
            continue;
        }
        if (!x.tracked) continue;
        for (int m = 0; m < merge_count; ++m)
            if (same_value(merges[m].first, x.v) && same_value(merges[m].second, y.v)) {
                y.v = reg_value(merges[m].reg);
                break;
            }
        y.pending |= x.pending;
    }
    s.lo = lo;
    s.hi = hi;
    std::memset(s.refs, 0, sizeof s.refs);
    for (int i = lo; i < hi; ++i)
        if (s.slots[i].tracked && holds_reg(s.slots[i].v)) ++s.refs[s.slots[i].v.reg];
    s.count = count;
    s.compiled = compiled;
    return true;
}

// Tries to compile the branch `in` (its condition v, already popped) as a selection: the way
// not taken [next, k), ending in a JMP to the join or falling into k, and the taken way
// [k, join).  On success the block goes on at resume_pc; on failure nothing is emitted and
// the state is as it was.
bool try_select(Builder& b, const Insn& in, const Value& v) {
    Translator& t = *b.t;
    if (b.selecting || !holds_reg(v) || in.k <= in.next || in.k - in.next > SELECT_MAX_BYTES ||
        in.k >= GUEST_BASE + t.window)
        return false;
    // The same branch may be met on both ways of a fork, in other states: the passes agree try
    // by try, not branch by branch.
    const int index = b.try_index++;
    if (b.second_pass ? index >= b.tries || !b.try_selected[index] : index >= MAX_SELECT_TRIES)
        return false;
    if (!b.second_pass) {
        b.tries = index + 1;
        b.try_selected[index] = false;
    }
    Emitter saved_e = b.e;
    const int saved_stubs = b.stub_count;
    const Needs saved_needs = b.needs;
    const u32 saved_pinned = b.pinned;
    b.select_saved = b.st;
    const auto fail = [&] {
        b.e = saved_e;
        b.stub_count = saved_stubs;
        b.needs = saved_needs;
        b.st = b.select_saved;
        b.pinned = saved_pinned;
        b.selecting = b.refused = false;
        b.reserved = 0;
        if (b.second_pass) b.disagreed = true;
        return false;
    };
    // The condition as 0 or 1 (or any word) in a register both ways leave alone.
    unsigned cond_reg = v.reg;
    if (home_index(b, cond_reg) >= 0) {
        // A home may change at the join: the condition is read from a copy.
        cond_reg = take_reg(b);
        mov_reg(b.e, false, cond_reg, v.reg);
    }
    if (v.kind == Kind::FLAG) {
        Slot& slot = b.st.slots[slot_index(b.st.depth - 4)];
        op_reg(b.e, false, {0x0F, std::uint8_t(0x90 | v.k)}, 0, RAX);  // setcc al
        op_reg(b.e, false, {0x0F, 0xB6}, cond_reg, RAX);               // movzx r, al
        if (slot.tracked && slot.v.kind == Kind::FLAG) slot.v = reg_value(cond_reg);
    }
    const Cond first_runs = in.op == isa::VM32_JZ ? CC_NE : CC_E;
    ++b.st.count;  // the branch, on both ways
    ++b.st.compiled;
    b.select_start = b.st;
    b.selecting = true;
    b.refused = false;
    b.reserved = regs_of(b.st) | 1u << cond_reg;
    b.deferred_count = 0;
    u32 join = in.k;
    if (!compile_select_way(b, in.next, in.k, true, join)) return fail();
    if (join < in.k || join - in.k > SELECT_MAX_BYTES || join >= GUEST_BASE + t.window)
        return fail();
    b.select_first = b.st;
    std::copy(b.deferred, b.deferred + b.deferred_count, b.first_deferred);
    b.first_deferred_count = b.deferred_count;
    b.st = b.select_start;
    b.reserved |= regs_of(b.select_first) | regs_of(b.first_deferred, b.first_deferred_count);
    b.deferred_count = 0;
    u32 unused = 0;
    if (!compile_select_way(b, in.k, join, false, unused)) return fail();
    b.selecting = false;
    b.reserved = 0;
    if (!join_ways(b, cond_reg, first_runs)) return fail();
    b.pinned = 0;
    b.deferred_count = 0;
    if (!b.second_pass) b.try_selected[index] = true;
    b.resume_pc = join;
    return true;
}

// Whether a jump to `target` now goes back to the block's own start with sp and fp as the
// block found them.
bool loops_back(const Builder& b, u32 target) {
    return target == b.start_pc && b.st.depth == 0 && !b.st.fp_moved;
}

// A conditional branch that ends the block.  The way back to the block's own start, if there
// is one, comes first, so that a loop runs straight through.  `taken` is the host condition
// for the branch.  On a comparison's flags (`flags`) the jump comes before anything that could
// change them, each way then writes its own memory, and the comparison's slot holds 1 or 0.
void end_both_ways(Builder& b, const Insn& in, Cond taken, bool flags, i32 flag_slot,
                   u32 taken_word) {
    const bool taken_first = loops_back(b, in.k);
    if (flags) b.other_way = b.st;
    jcc_rel32(b.e, taken_first ? Cond(taken ^ 1) : taken);
    std::uint8_t* to_second = b.e.at;
    for (int way = 0; way < 2; ++way) {
        const bool is_taken = (way == 0) == taken_first;
        if (way == 1) {
            if (!b.e.full) patch_rel32(to_second, b.e.at);
            if (flags) b.st = b.other_way;
        }
        if (flags)
            track(b, flag_slot, Value{Kind::CONST, 0, is_taken ? taken_word : taken_word ^ 1});
        if (flags) finish(b, in.before + 1);
        exit_to(b, is_taken ? in.k : in.next);
    }
}

Outcome emit_branch(Builder& b, const Insn& in) {
    const bool on_zero = in.op == isa::VM32_JZ;
    const bool can_fork =
        !b.forked && in.k != b.start_pc && in.next != b.start_pc && in.k - GUEST_BASE < b.t->window;
    const Value v = pop(b);
    if (try_select(b, in, v)) return Outcome::JOINED;
    if (v.kind == Kind::FLAG) {
        // The comparison's flags decide; its slot holds 1 or 0 on each way.
        const Cond when_true = Cond(v.k), when_false = Cond(v.k ^ 1);
        const Cond taken = on_zero ? when_false : when_true;
        const i32 slot = b.st.depth - 4;
        const u32 taken_word = on_zero ? 0u : 1u;
        if (!can_fork) {
            end_both_ways(b, in, taken, true, slot, taken_word);
            return Outcome::ENDED;
        }
        jcc_rel32(b.e, taken);
        b.forked = b.fork_ready = true;
        b.fork.from = b.e.at;
        b.fork.pc = in.k;
        track(b, slot, Value{Kind::CONST, 0, taken_word});
        ++b.st.count;  // the branch itself, on both ways
        b.fork.state = b.st;
        --b.st.count;
        track(b, slot, Value{Kind::CONST, 0, taken_word ^ 1});
        return Outcome::NEXT;
    }
    if (v.kind == Kind::CONST) {
        finish(b, in.before + 1);
        exit_to(b, (v.k == 0) == on_zero ? in.k : in.next);
        return Outcome::ENDED;
    }
    const unsigned r = in_reg(b, v);
    // The block's first such branch goes on with both ways: the way not taken now, the taken
    // one after it, from the same state.
    if (can_fork) {
        b.forked = b.fork_ready = true;
        op_reg(b.e, false, {0x85}, r, r);
        jcc_rel32(b.e, on_zero ? CC_E : CC_NE);
        b.fork.from = b.e.at;
        b.fork.pc = in.k;
        ++b.st.count;  // the branch itself, on both ways
        b.fork.state = b.st;
        --b.st.count;
        return Outcome::NEXT;
    }
    finish(b, in.before + 1);
    op_reg(b.e, false, {0x85}, r, r);
    end_both_ways(b, in, on_zero ? CC_E : CC_NE, false, 0, 0);
    return Outcome::ENDED;
}

// Emits one instruction; STOP leaves it (and the rest of the block) to step().
Outcome emit_insn(Builder& b, const Insn& in) {
    Emitter& e = b.e;
    switch (in.op) {
        case isa::VM32_PUSH: push(b, Value{Kind::CONST, 0, in.k}); return Outcome::NEXT;
        case isa::VM32_LEA: push(b, Value{Kind::FP_PLUS, 0, in.k}); return Outcome::NEXT;
        case isa::VM32_LOADB: return emit_load(b, in, 1);
        case isa::VM32_LOADW: return emit_load(b, in, 4);
        case isa::VM32_STOREB: return emit_store(b, in, 1);
        case isa::VM32_STOREW: return emit_store(b, in, 4);
        case isa::VM32_DUP: {
            const Value v = pop(b);
            push(b, v);
            push(b, v);
            return Outcome::NEXT;
        }
        case isa::VM32_DROP: pop(b); return Outcome::NEXT;
        case isa::VM32_SWAP: {
            const Value top = pop(b);
            const Value below = pop(b);
            push(b, top);
            push(b, below);
            return Outcome::NEXT;
        }
        case isa::VM32_SXB:
        case isa::VM32_NEG:
        case isa::VM32_LNOT:
        case isa::VM32_NOT: return emit_unary(b, in);
        case isa::VM32_JMP:
            finish(b, in.before + 1);
            exit_to(b, in.k);
            return Outcome::ENDED;
        case isa::VM32_JZ:
        case isa::VM32_JNZ: return emit_branch(b, in);
        case isa::VM32_CALL:
            push(b, Value{Kind::CONST, 0, in.next});
            finish(b, in.before + 1);
            exit_to(b, in.k);
            return Outcome::ENDED;
        case isa::VM32_CALLI: {
            const unsigned r = in_reg(b, pop(b));
            push(b, Value{Kind::CONST, 0, in.next});
            finish(b, in.before + 1);
            mov_reg(e, false, RAX, r);
            exit_computed(b);
            return Outcome::ENDED;
        }
        case isa::VM32_ENTER: {
            const i32 k = i32(in.k);
            if (k < 0 || k > FRAME_MOVE_MAX || k % 4 != 0 || b.st.depth - 4 - k < -DEPTH_LIMIT)
                return Outcome::STOP;
            b.moves_fp = true;
            write_and_forget(b);
            b.st.depth -= 4;
            note_stack(b, b.st.depth, b.st.depth + 4);
            guest_op(b, {0x89}, RBP, R13, b.st.depth);
            lea(e, false, RBP, R13, b.st.depth);
            b.st.fp_moved = true;
            b.st.fp_depth = b.st.depth;
            b.st.depth -= k;
            note_stack(b, b.st.depth, b.st.depth + 4);  // the new sp must lie above the break
            return Outcome::NEXT;
        }
        case isa::VM32_LEAVE:
            b.moves_fp = true;
            write_and_forget(b);
            if (b.st.fp_moved)
                note_stack(b, b.st.fp_depth, b.st.fp_depth + 8);
            else
                note_frame(b, 0, 8);
            mov_reg(e, false, RAX, RBP);
            guest_op(b, {0x8B}, RBP, RAX, 0);
            guest_op(b, {0x8B}, RCX, RAX, 4);
            lea(e, false, R13, RAX, 8);
            alu_imm(e, true, ADD, R15, in.before + 1);
            mov_reg(e, false, RAX, RCX);
            exit_computed(b);
            return Outcome::ENDED;
        case isa::VM32_ADJ: {
            const i64 depth = i64{b.st.depth} + 4 * i64{i32(in.k)};
            if (depth < -DEPTH_LIMIT + 8 || depth > DEPTH_LIMIT - 8) return Outcome::STOP;
            b.st.depth = i32(depth);
            return Outcome::NEXT;
        }
        case isa::VM32_PUSHACC: {
            const unsigned r = take_reg(b);
            mov_reg(e, false, r, R14);
            push(b, reg_value(r));
            return Outcome::NEXT;
        }
        case isa::VM32_POPACC: load_value(b, R14, pop(b)); return Outcome::NEXT;
        default:
            if (in.op >= isa::VM32_FIRST_BINARY && in.op <= isa::VM32_LAST_BINARY)
                return emit_binary(b, in);
            return Outcome::STOP;  // HALT, SYS, BCOPY and the illegal opcodes
    }
}

// The stub's code: records the exit and leaves through exit_code.
void emit_stub(Builder& b, const Stub& s) {
    Emitter& e = b.e;
    if (!e.full) patch_rel32(s.from, e.at);
    load_const(b, RAX, s.pc);
    mov_store(e, false, RBX, F_PC, RAX);
    if (s.kind == Stub::STEP) {
        if (s.homes_live) write_homes(b);
        if (s.depth) lea(e, false, R13, R13, s.depth);
        if (s.icount_add) alu_imm(e, true, ADD, R15, s.icount_add);
        mov_mem_imm32(e, RBX, F_EXIT, EXIT_STEP);
    } else {
        mov_imm64(e, RAX, reinterpret_cast<std::uint64_t>(s.from));
        mov_store(e, true, RBX, F_LINK, RAX);
        mov_mem_imm32(e, RBX, F_EXIT, EXIT_LINK);
    }
    jump_to(e, b.t->exit_code);
}

// The block's guard (see the file's head): a failure steps the first instruction.
// The sums are formed in 64 bits, so a range reaching below address 0 is negative: the lower
// bounds are compared signed, the upper ones unsigned.
void emit_guard(Builder& b, const Needs& n) {
    Emitter& e = b.e;
    const u32 pc = b.start_pc;
#ifdef VIRARI_FUZZ_BUDGET
    // Fuzzing builds end a run at a budget of instructions: the block runs only when all of
    // its instructions fit in what is left.
    lea(e, true, RAX, R15, i32(n.insns));
    alu_imm(e, true, CMP, RAX, VIRARI_FUZZ_BUDGET);
    step_if(b, CC_G, pc, 0, 0);
#endif
    // With both, the slots lie at or above the low bound, the frame at or above the slots'
    // end, and the frame's end inside memory: three comparisons cover all five bounds.
    if (n.stack) {
        lea(e, true, RAX, R13, i32(n.stack_low));
        alu_mem(e, true, CMP, RAX, RBX, F_LOW);
        step_if(b, CC_L, pc, 0, 0);
        lea(e, true, RDX, R13, i32(n.stack_high));
        if (!n.frame) {
            alu_mem(e, true, CMP, RDX, RBX, F_MEM_SIZE);
            step_if(b, CC_A, pc, 0, 0);
        }
    }
    if (n.frame) {
        lea(e, true, RCX, RBP, i32(n.frame_low));
        if (n.stack)
            alu_reg(e, true, CMP, RCX, RDX);
        else
            alu_mem(e, true, CMP, RCX, RBX, F_LOW);
        step_if(b, CC_L, pc, 0, 0);
        lea(e, true, RAX, RBP, i32(n.frame_high));
        alu_mem(e, true, CMP, RAX, RBX, F_MEM_SIZE);
        step_if(b, CC_A, pc, 0, 0);
    }
}

void compile_way(Builder& b, u32& at, u32& piece_pc);

// Compiles the block at pc from the emitter's position: the first pass (guard null) finds
// what the block needs and how it uses its frame, the second emits the guard for it and the
// same body again, with the frame words chosen as homes in registers.
void compile(Builder& b, const Needs* guard) {
    if (guard) {
        choose_homes(b);
    } else {
        b.homes = 0;
        b.use_count = 0;
        b.uses_overflow = b.loops = b.moves_fp = false;
    }
    b.value_regs = 6 - b.homes;
    b.homes_live = false;
    b.selecting = b.refused = false;
    b.reserved = 0;
    b.deferred_count = 0;
    b.try_index = 0;
    b.st = Tracking{};
    b.st.lo = SLOT_COUNT;
    b.pinned = 0;
    b.needs = Needs{};
    b.pieces = 0;
    b.forked = b.fork_ready = false;
    b.stub_count = 0;
    b.entry = b.e.at;
    if (guard) emit_guard(b, *guard);
    load_homes(b);
    b.homes_live = true;
    b.body = b.e.at;
    b.block_insns = guard ? guard->insns : 0;
    u32 at = b.start_pc, piece_pc = at;
    for (;;) {
        compile_way(b, at, piece_pc);
        if (!b.fork_ready) break;
        // The taken way of the fork, from the state at the branch.
        b.fork_ready = false;
        if (at > piece_pc && b.pieces < MAX_PIECES) {
            b.piece_pc[b.pieces] = piece_pc;
            b.piece_end[b.pieces++] = at;
        }
        if (!b.e.full) patch_rel32(b.fork.from, b.e.at);
        b.st = b.fork.state;
        at = piece_pc = b.fork.pc;
    }
    b.needs.insns = std::max(b.needs.insns, b.st.count);
    for (int i = 0; i < b.stub_count; ++i) emit_stub(b, b.stubs[i]);
    if ((at > piece_pc || b.pieces == 0) && b.pieces < MAX_PIECES) {
        b.piece_pc[b.pieces] = piece_pc;
        b.piece_end[b.pieces++] = std::max(at, piece_pc + 1);
    }
}

// Compiles one way through the block from `at` to its end (a transfer, an instruction left
// to step(), the length limit); `at` ends past the last instruction compiled, and `piece_pc`
// at the start of the guest bytes compiled since the last JMP followed.
void compile_way(Builder& b, u32& at, u32& piece_pc) {
    Translator& t = *b.t;
    const std::uint8_t* mem = t.f.mem;
    const u32 window_end = GUEST_BASE + t.window;
    Outcome outcome = Outcome::NEXT;
    while (outcome == Outcome::NEXT && b.st.compiled < u32(BLOCK_MAX_INSNS)) {
        if (at >= window_end) break;
        const u32 op = mem[at];
        const isa::Vm32Op& info = isa::vm32_op(op);
        if (info.length == 0 || at + info.length > window_end) break;
        if (b.st.depth - 8 < -DEPTH_LIMIT || b.st.depth + 8 > DEPTH_LIMIT) break;
        Insn in{op, at, at + info.length, 0, b.st.count};
        if (info.operand == isa::Vm32Operand::Word) in.k = load_u32(mem + at + 1);
        // A JMP to elsewhere in the window costs nothing: the block goes on at its target.
        if (op == isa::VM32_JMP && b.pieces < MAX_PIECES - 2 && in.k != b.start_pc &&
            in.k - GUEST_BASE < t.window && b.st.compiled + 1 < u32(BLOCK_MAX_INSNS)) {
            b.piece_pc[b.pieces] = piece_pc;
            b.piece_end[b.pieces++] = in.next;
            ++b.st.count;
            ++b.st.compiled;
            at = piece_pc = in.k;
            continue;
        }
        if (op != isa::VM32_JZ && op != isa::VM32_JNZ) settle_flag(b);
        b.pinned = 0;
        outcome = emit_insn(b, in);
        if (outcome == Outcome::STOP) break;
        if (outcome == Outcome::JOINED) {
            // A selection compiled [in.next, resume_pc), counted along the way.
            at = b.resume_pc;
            outcome = Outcome::NEXT;
            continue;
        }
        ++b.st.count;
        ++b.st.compiled;
        at = in.next;
    }
    b.needs.insns = std::max(b.needs.insns, b.st.count);
    if (outcome != Outcome::ENDED) {
        // Ends before an instruction left to step(), or at the length limit.
        b.pinned = 0;
        settle_flag(b);
        write_pending(b);
        jmp_rel32(b.e);
        Stub& s = new_stub(b, Stub::STEP);
        s.pc = at;
        s.depth = b.st.depth;
        s.icount_add = b.st.count;
    }
}

// Translates the block at pc (in the window) into the cache; nullptr when the cache or the
// records ran out (the caller flushes and tries again).
void* translate(Translator& t, u32 pc) {
    if (t.block_count + MAX_PIECES > MAX_BLOCKS || code_cache_room(t.code) < BLOCK_ROOM)
        return nullptr;
    Builder& b = t.b;
    b.t = &t;
    b.start_pc = pc;
    b.e = code_cache_emitter(t.code);
    b.second_pass = false;
    b.homes_limit = MAX_HOMES;
    b.tries = 0;
    compile(b, nullptr);
    if (b.e.full) return nullptr;
    const Needs needs = b.needs;
    b.second_pass = true;
    for (;;) {
        // Homes leave the second pass fewer registers: should a selection of the first not
        // fit, it compiles again with one home fewer; with none it compiles as the first did.
        b.e = code_cache_emitter(t.code);
        b.disagreed = false;
        compile(b, &needs);
        if (!b.disagreed || b.homes == 0) break;
        b.homes_limit = b.homes - 1;
    }
    if (b.e.full || b.disagreed) return nullptr;

    for (int i = 0; i < b.pieces; ++i) {
        const u32 from = b.piece_pc[i], end = b.piece_end[i];
        t.blocks[t.block_count++] = BlockRecord{pc, from, end};
        std::memset(t.code_map + (from - GUEST_BASE), 1, end - from);
        t.f.code_end = std::max(t.f.code_end, end);
    }
    refresh_low_bound(t);
    code_cache_commit(t.code, b.e);
    void* entry = executable_view(t.code, b.entry);
    t.entries[pc - GUEST_BASE] = entry;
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
    mov_load(e, false, R13, RBX, F_SP);
    mov_load(e, false, RBP, RBX, F_FP);
    mov_load(e, false, R14, RBX, F_ACC);
    mov_load(e, true, R15, RBX, F_ICOUNT);
    jmp_reg(e, RAX);
    t.exit_code = e.at;
    mov_store(e, false, RBX, F_SP, R13);
    mov_store(e, false, RBX, F_FP, RBP);
    mov_store(e, false, RBX, F_ACC, R14);
    mov_store(e, true, RBX, F_ICOUNT, R15);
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

void write_back(Translator& t) {
    Machine* m = t.m;
    m->pc = t.f.pc;
    m->sp = t.f.sp;
    m->fp = t.f.fp;
    m->acc = t.f.acc;
    m->icount = t.f.icount;
}

// The instruction at f.pc, with every check in the interpreter's order.
Stepped step(Translator& t, int& status) {
    Frame& f = t.f;
    std::uint8_t* mem = f.mem;
    const u32 mem_size = t.mem_size;
    const auto fits = [&](u32 a, std::uint64_t n) {
        return a >= GUEST_BASE && std::uint64_t{a} + n <= mem_size;
    };
    const auto fault = [&](const char* kind, u32 at, u32 pc) {
        write_back(t);
        status = report_fault(*t.m, kind, at, pc);
        return Stepped::END;
    };
#ifdef VIRARI_FUZZ_BUDGET
    if (f.icount >= VIRARI_FUZZ_BUDGET) {
        write_back(t);
        status = 0;
        return Stepped::END;
    }
#endif
    const u32 pc0 = f.pc;
    if (pc0 < GUEST_BASE || pc0 >= mem_size) return fault(FAULT_BAD_JUMP, pc0, pc0);
    const u32 op = mem[pc0];
    ++f.icount;
    const isa::Vm32Op& info = isa::vm32_op(op);
    if (info.length == 0) return fault(FAULT_ILLEGAL, pc0, pc0);
    if (op == isa::VM32_HALT) {
        write_back(t);
        status = std::int32_t(f.acc);
        return Stepped::END;
    }
    u32 k = 0;
    if (info.operand == isa::Vm32Operand::Word) {
        if (!fits(pc0, 5)) return fault(FAULT_SEGV, pc0 + 1, pc0);
        k = load_u32(mem + pc0 + 1);
    } else if (info.operand == isa::Vm32Operand::Byte) {
        if (!fits(pc0, 2)) return fault(FAULT_SEGV, pc0 + 1, pc0);
        k = mem[pc0 + 1];
    }
    if (op != isa::VM32_LEAVE) f.pc = pc0 + info.length;

    // The primitive steps; each returns false after reporting its fault.
    const auto pop = [&](u32& v) {
        if (!fits(f.sp, 4)) return fault(FAULT_SEGV, f.sp, f.pc), false;
        v = load_u32(mem + f.sp);
        f.sp += 4;
        return true;
    };
    const auto push = [&](u32 v) {
        f.sp -= 4;
        if (f.sp < f.brk) return fault(FAULT_STACK, f.sp, f.pc), false;
        if (!fits(f.sp, 4)) return fault(FAULT_SEGV, f.sp, f.pc), false;
        store_u32(mem + f.sp, v);
        note_write(t, f.sp, 4);
        return true;
    };
    const auto check = [&](u32 a, u32 n) {
        if (!fits(a, n)) return fault(FAULT_SEGV, a, f.pc), false;
        return true;
    };
#define STEP_DO(x) \
    if (!(x)) return Stepped::END
    u32 a = 0, b = 0, v = 0;
    switch (op) {
        case isa::VM32_PUSH: STEP_DO(push(k)); break;
        case isa::VM32_LEA: STEP_DO(push(f.fp + k)); break;
        case isa::VM32_LOADB:
        case isa::VM32_LOADW: {
            const u32 n = op == isa::VM32_LOADB ? 1 : 4;
            STEP_DO(pop(a));
            STEP_DO(check(a, n));
            STEP_DO(push(n == 1 ? arith::sign_extend_byte(mem[a]) : load_u32(mem + a)));
            break;
        }
        case isa::VM32_STOREB:
        case isa::VM32_STOREW: {
            const u32 n = op == isa::VM32_STOREB ? 1 : 4;
            STEP_DO(pop(v));
            STEP_DO(pop(a));
            STEP_DO(check(a, n));
            if (n == 1)
                mem[a] = std::uint8_t(v);
            else
                store_u32(mem + a, v);
            note_write(t, a, n);
            STEP_DO(push(v));
            break;
        }
        case isa::VM32_DUP:
            STEP_DO(pop(v));
            STEP_DO(push(v));
            STEP_DO(push(v));
            break;
        case isa::VM32_DROP: STEP_DO(pop(v)); break;
        case isa::VM32_SWAP:
            STEP_DO(pop(b));
            STEP_DO(pop(a));
            STEP_DO(push(b));
            STEP_DO(push(a));
            break;
        case isa::VM32_SXB:
            STEP_DO(pop(v));
            STEP_DO(push(arith::sign_extend_byte(v)));
            break;
        case isa::VM32_NEG:
            STEP_DO(pop(v));
            STEP_DO(push(arith::sub(0, v)));
            break;
        case isa::VM32_LNOT:
            STEP_DO(pop(v));
            STEP_DO(push(arith::flag(v == 0)));
            break;
        case isa::VM32_NOT:
            STEP_DO(pop(v));
            STEP_DO(push(~v));
            break;
        case isa::VM32_JMP: f.pc = k; break;
        case isa::VM32_JZ:
        case isa::VM32_JNZ:
            STEP_DO(pop(v));
            if ((v == 0) == (op == isa::VM32_JZ)) f.pc = k;
            break;
        case isa::VM32_CALL:
            STEP_DO(push(f.pc));
            f.pc = k;
            break;
        case isa::VM32_CALLI:
            STEP_DO(pop(a));
            STEP_DO(push(f.pc));
            f.pc = a;
            break;
        case isa::VM32_ENTER:
            STEP_DO(push(f.fp));
            f.fp = f.sp;
            f.sp -= k;
            if (f.sp < f.brk || f.sp < GUEST_BASE) return fault(FAULT_STACK, f.sp, f.pc);
            break;
        case isa::VM32_LEAVE:
            f.sp = f.fp;
            STEP_DO(pop(f.fp));
            STEP_DO(pop(a));
            f.pc = a;
            break;
        case isa::VM32_ADJ: f.sp += 4 * k; break;
        case isa::VM32_PUSHACC: STEP_DO(push(f.acc)); break;
        case isa::VM32_POPACC: STEP_DO(pop(f.acc)); break;
        case isa::VM32_SYS: {
            if (k == 0 || k > isa::VM32_MAX_SYSCALL_ARGS)
                return fault(FAULT_BAD_SYSCALL, pc0, f.pc);
            u32 args[isa::VM32_MAX_SYSCALL_ARGS];
            for (u32 i = k; i-- > 0;) STEP_DO(pop(args[i]));
            write_back(t);
            int end_run = 0;
            const std::int32_t result = syscall_(t.m, args, int(k), &end_run);
            if (end_run) {
                status = result;
                return Stepped::END;
            }
            f.brk = t.m->brk;
            refresh_low_bound(t);
            const CallWrites& written = t.m->call_writes;
            for (u32 i = 0; i < written.count; ++i)
                note_write(t, written.spans[i].addr, written.spans[i].len);
            STEP_DO(push(u32(result)));
            break;
        }
        case isa::VM32_BCOPY:
            STEP_DO(pop(b));
            STEP_DO(pop(a));
            if (k != 0) {
                STEP_DO(check(a, k));
                STEP_DO(check(b, k));
                std::memmove(mem + a, mem + b, k);  // overlapping ranges copy as if buffered
                note_write(t, a, k);
            }
            STEP_DO(push(a));
            break;
        default:  // the two-operand group
            STEP_DO(pop(b));
            STEP_DO(pop(a));
            if ((op == isa::VM32_DIV || op == isa::VM32_REM) && b == 0)
                return fault(FAULT_DIVIDE_VM32, pc0, f.pc);
            STEP_DO(push(fold_binary(op, a, b)));
            break;
    }
#undef STEP_DO
    return Stepped::NEXT;
}

// ---- set-up ----

void release(Translator* t) {
    code_cache_release(t->code);
    host::free_zeroed(t->entries, std::size_t{WINDOW_MAX} * sizeof(void*));
    host::free_zeroed(t->code_map, WINDOW_MAX);
    host::free_zeroed(t->blocks, MAX_BLOCKS * sizeof(BlockRecord));
    host::free_zeroed(t, sizeof(Translator));
}

void start_run(Translator& t, Machine* m) {
    t.m = m;
    t.mem_size = m->mem_size;
    t.window = std::min(t.mem_size - GUEST_BASE, WINDOW_MAX);
    t.byte_limit = t.mem_size - GUEST_BASE - 1;
    t.word_limit = t.mem_size - GUEST_BASE - 4;
    Frame& f = t.f;
    f = Frame{};
    f.mem_size = t.mem_size;
    f.mem = m->mem;
    f.pc = m->pc;
    f.sp = m->sp;
    f.fp = m->fp;
    f.acc = m->acc;
    f.icount = m->icount;
    f.brk = m->brk;
    refresh_low_bound(t);
    t.flush_pending = false;
    t.ready = false;
}

bool prepare_code(Translator& t) {
    if (!t.entries) {
        t.entries =
            static_cast<void**>(host::allocate_zeroed(std::size_t{WINDOW_MAX} * sizeof(void*)));
        t.code_map = static_cast<std::uint8_t*>(host::allocate_zeroed(WINDOW_MAX));
        t.blocks =
            static_cast<BlockRecord*>(host::allocate_zeroed(MAX_BLOCKS * sizeof(BlockRecord)));
        if (!t.entries || !t.code_map || !t.blocks || !code_cache_map(t.code, CACHE_BYTES))
            return false;
        if (!emit_shared(t)) return false;
    }
    t.f.entries = t.entries;
    t.ready = true;
    return true;
}

// Instructions stepped before anything is translated: a short run never pays for the code
// space.  Fuzzing builds translate almost at once, so that short inputs reach translated code.
#ifdef VIRARI_FUZZ_BUDGET
constexpr std::int64_t WARM_UP = 16;
#else
constexpr std::int64_t WARM_UP = 4096;
#endif

int run_blocks(Translator& t) {
    Frame& f = t.f;
    int status = 0;
    for (;;) {
        if (t.flush_pending) flush(t);
        const u32 at = f.pc - GUEST_BASE;
        void* entry = block_entry(t, at < t.window && f.icount >= WARM_UP, at, f.pc);
        if (!entry) {
            if (step(t, status) == Stepped::END) break;
            continue;
        }
        t.enter(&f, entry);
        if (f.exit == EXIT_STEP && step(t, status) == Stepped::END) break;
    }
    return status;
}

}  // namespace

int run_vm32_translated(Machine* m) {
    return run_translated<Translator>(m, run);
}

}  // namespace virari

#endif
