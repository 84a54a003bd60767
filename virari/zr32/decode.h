// The ZR-32 decoder: guest code turned into slots the loop runs on, grouped into blocks.
//
// One slot per word of a window of guest memory starting at GUEST_BASE holds what executing
// the instruction at that word needs: its handler, the immediate (a branch's target), the next
// pc, the registers.  Slots are filled a block at a time, the first time one of them runs.
//
// A block is a straight run of instructions that ends after a control transfer (BR, CALL, JMP,
// RET, LEAVE), a system call, a block instruction (BCOPY, BFILL), HALT or an instruction that
// always faults, or before the word at a block head: every BLOCK_WORDS-th word of the window.
// Each slot carries the instruction count and the cycles of the rest of its block, itself
// included (`count`, `cycles`, without the extra cycle of a taken branch or a block
// instruction's per-group cycles, which their handlers add).  The loop adds them once when it
// enters the block, wherever it enters it, and takes them back only where someone looks at the
// counters in the middle: a fault, RDCYC, a pacing check, a store into decoded code.
//
// Control transfers land on a slot's `entry` handler; an instruction that goes on to the next
// word falls through to that slot's `handler`.  The two differ only at a block head reached
// from the instruction before it, whose `handler` is H_HEAD: it enters the block (adds its
// counts) and then runs `entry`.  An instruction of the pair list followed by a short BR in
// the same block runs with it as one pair handler from the first slot.
//
// Code and data share memory: a write into decoded code empties every slot whose block may
// cover the written words (forget_written), and so does a system call for the bytes it wrote
// (Machine::call_writes).  The next run of such a word decodes what memory holds then.
#pragma once

#include <cstddef>
#include <cstdint>

#include "virari/isa/zr32_isa.h"

namespace virari::zr32 {

// Words between two block heads.  Blocks stay short enough that a block's instruction count
// fits 8 bits and its cycles 16, and that a write into code empties few slots.
constexpr std::uint32_t BLOCK_WORDS = 64;

// Guest bytes covered by the window at most (the table takes five times as much address
// space, touched only where code runs; its byte offsets fit 32 bits).
constexpr std::uint32_t WINDOW_MAX = 16u << 20;

// Register index that results aimed at r0 are written to, so that no handler tests rd: r0
// itself is never written and stays 0.
constexpr std::uint8_t SINK = 16;

// The instructions that run as one pair with a short BR right after them: those that end the
// loops and feed the tests of compiled code.
#define VIRARI_ZR32_PAIR_OPS(X) X(ADD) X(SUB) X(AND) X(SRL) X(LBU) X(LW)

// Every handler the loop has.  Each opcode has two: _R forms B from rs2 plus the immediate,
// _I (rs2 is r0) from the immediate alone.  BR has one per condition instead (its _R and _I
// serve the illegal conditions 11..15); a pair has one per first instruction and condition.
#define VIRARI_ZR32_HANDLER_OF_OP(num, name, fmt, wr, ex) \
    X_HANDLER(H_##name##_R) X_HANDLER(H_##name##_I)
#define VIRARI_ZR32_HANDLER_OF_COND(code, name) X_HANDLER(H_BR_##name)
#define VIRARI_ZR32_HANDLER_OF_PAIR(op, code, cond) X_HANDLER(H_##op##_##cond)
#define VIRARI_ZR32_HANDLERS_OF_PAIR_OP(op) VIRARI_ZR32_CONDS_WITH(VIRARI_ZR32_HANDLER_OF_PAIR, op)
// With X_HANDLER(name) defined: every handler name, in Handler order.
#define VIRARI_ZR32_HANDLER_NAMES                         \
    X_HANDLER(H_DECODE)                                   \
    X_HANDLER(H_OUTSIDE)                                  \
    X_HANDLER(H_STRAY)                                    \
    X_HANDLER(H_HEAD)                                     \
    X_HANDLER(H_TRAP)                                     \
    X_HANDLER(H_STOP)                                     \
    VIRARI_ZR32_OPS(VIRARI_ZR32_HANDLER_OF_OP)            \
    VIRARI_ZR32_CONDS(VIRARI_ZR32_HANDLER_OF_COND)        \
    VIRARI_ZR32_PAIR_OPS(VIRARI_ZR32_HANDLERS_OF_PAIR_OP) \
    X_HANDLER(H_BR_FAR)                                   \
    X_HANDLER(H_CALL_NEAR)                                \
    X_HANDLER(H_ILLEGAL)

// H_DECODE (0, the value of an empty slot) decodes the block there.  H_OUTSIDE, in the two
// slots after the window and after a stray instruction, goes on at the pc the full way.
// H_STRAY marks a long form in the last word before a block head, run the full way each time
// (its second word would carry its block across the head).  H_HEAD enters a block from the
// instruction before it; H_TRAP stops the loop before the instruction of its slot (pacing, or
// a requested instruction count); H_STOP ends a run before the instruction of its slot, at a
// stop address of the run's RunControl.
enum Handler : std::uint16_t {
#define X_HANDLER(name) name,
    VIRARI_ZR32_HANDLER_NAMES
#undef X_HANDLER
        HANDLER_COUNT
};

// The pair handlers lie between these two (VIRARI_ZR32_PAIR_OPS runs from ADD to LW).
constexpr std::uint16_t FIRST_PAIR = H_ADD_BRA;
constexpr std::uint16_t LAST_PAIR = H_LW_BGTU;

// One decoded instruction.
struct Slot {
    std::uint16_t handler;  // run when the instruction before falls through to this one
    std::uint16_t entry;    // run when a control transfer lands here
    std::uint8_t rd;        // SINK when a result would go to r0; BR: the condition
    std::uint8_t rs1;
    std::uint8_t rs2;
    std::uint8_t w;         // length in words: 1, or 2 in the long form
    std::uint32_t imm;      // imm13 sign-extended or the second word; near BR and CALL: the
                            // target slot's byte offset in the table
    std::uint32_t next_pc;  // pc + 4 * w
    std::uint16_t cycles;   // cycles of the instructions from this one to the end of its
                            // block (their fixed part)
    std::uint8_t count;     // those instructions
    std::uint8_t stride;    // w * sizeof(Slot): the step to the next instruction's slot
};
static_assert(sizeof(Slot) == 20);

// The slot index of guest address a, rotated so that a misaligned address, or one below
// GUEST_BASE, comes out at 2^30 or more: one comparison with the window's size tells a fetch
// that may use its slot.
constexpr std::uint32_t window_index(std::uint32_t a) {
    const std::uint32_t at = a - 4096u;
    return at >> 2 | at << 30;
}

// The decoded code of one run.
struct DecodedCode {
    const std::uint8_t* mem;
    std::uint32_t mem_size;
    Slot* slots;                 // window_words slots, then two H_OUTSIDE
    std::uint32_t window_words;  // 0 when the table could not be had: every fetch the full way
    std::size_t table_bytes;
    std::uint32_t lo, hi;  // decoded slots lie in [lo, hi)
    std::uint32_t span;    // decoded code reaches below GUEST_BASE + span (bytes)
};

// Sets up the window for `mem`; `spare` (two slots) stands in for the table when there is no
// room for one, or when `with_table` is false (a run of a few instructions, which would spend
// more on the table than on running them the full way).
void open_code(DecodedCode& code, const std::uint8_t* mem, std::uint32_t mem_size, Slot* spare,
               bool with_table = true);
void close_code(DecodedCode& code);

// Decodes the instruction at pc (whose first word is inside memory) into `s` as a block of its
// own, with no look at the window.  Returns false when its long form's second word lies beyond
// memory.
bool decode_one(Slot& s, const std::uint8_t* mem, std::uint32_t mem_size, std::uint32_t pc,
                std::uint32_t window_words);

// Decodes the block that starts at slot `index` (inside the window) and returns false, leaving
// the slot empty, when its first instruction's second word lies beyond memory.
bool decode_block(DecodedCode& code, std::uint32_t index);

// The handler of the instruction in pair slot `s` (index `index`) run alone.
std::uint16_t unpaired_handler(const DecodedCode& code, std::uint32_t index);

// After a write of n > 0 bytes at a (inside memory): empties every decoded slot whose block
// may cover a written word.  Returns whether any decoded slot was emptied.
bool forget_written(DecodedCode& code, std::uint32_t a, std::uint32_t n);

// After decode_block(code, index): gives H_STOP to every instruction of the new block whose
// address is in the sorted list `stops`, as its entry and (but at a block head, whose block is
// entered first) its handler; a pair whose branch is one runs as two instructions.
void plant_stops(DecodedCode& code, std::uint32_t index, const std::uint32_t* stops,
                 std::uint32_t stop_count);

}  // namespace virari::zr32
