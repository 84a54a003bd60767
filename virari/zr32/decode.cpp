#include "virari/zr32/decode.h"

#include <algorithm>
#include <cstring>

#include "virari/core/machine.h"
#include "virari/host/memory.h"

namespace virari::zr32 {

namespace {

// The _R handler of each opcode; illegal opcodes have H_ILLEGAL.
struct HandlerTable {
    std::uint16_t of_op[isa::ZR32_OPCODE_COUNT];
    constexpr HandlerTable() : of_op{} {
        for (auto& h : of_op) h = H_ILLEGAL;
#define VIRARI_ZR32_HANDLER_ROW(num, name, fmt, wr, ex) of_op[num] = H_##name##_R;
        VIRARI_ZR32_OPS(VIRARI_ZR32_HANDLER_ROW)
#undef VIRARI_ZR32_HANDLER_ROW
    }
};
constexpr HandlerTable handler_table{};

// The pair handler for condition BRA of each opcode that pairs (the other conditions follow it
// in order); 0 for the rest.
struct PairTable {
    std::uint16_t of_op[isa::ZR32_OPCODE_COUNT];
    constexpr PairTable() : of_op{} {
#define VIRARI_ZR32_PAIR_ROW(op) of_op[isa::ZR32_##op] = H_##op##_BRA;
        VIRARI_ZR32_PAIR_OPS(VIRARI_ZR32_PAIR_ROW)
#undef VIRARI_ZR32_PAIR_ROW
    }
};
constexpr PairTable pair_table{};

// Whether an instruction ends its block: it transfers control, calls the system, costs cycles
// by its operands, ends the run, or always faults.
bool ends_block(unsigned op) {
    switch (op) {
        case isa::ZR32_BR:
        case isa::ZR32_CALL:
        case isa::ZR32_JMP:
        case isa::ZR32_RET:
        case isa::ZR32_LEAVE:
        case isa::ZR32_SYS:
        case isa::ZR32_BCOPY:
        case isa::ZR32_BFILL:
        case isa::ZR32_HALT: return true;
        default: return isa::zr32_op(op).format == isa::Zr32Format::Illegal;
    }
}

bool is_near_branch(std::uint16_t h) {
    return h >= H_BR_BRA && h <= H_BR_BGTU;
}

}  // namespace

void open_code(DecodedCode& code, const std::uint8_t* mem, std::uint32_t mem_size, Slot* spare,
               bool with_table) {
    code.mem = mem;
    code.mem_size = mem_size;
    // Whole words from GUEST_BASE, inside memory.
    code.window_words = 0;
    if (with_table && mem_size > GUEST_BASE)
        code.window_words = std::min<std::uint32_t>(mem_size - GUEST_BASE, WINDOW_MAX) / 4;
    // Two more slots send a run off the window's end (the last word may be a long form).
    code.table_bytes = (std::size_t{code.window_words} + 2) * sizeof(Slot);
    code.slots = code.window_words
                     ? static_cast<Slot*>(host::allocate_zeroed(code.table_bytes))
                     : nullptr;
    if (!code.slots) {
        code.window_words = 0;
        code.table_bytes = 0;
        code.slots = spare;
    }
    for (Slot* s : {code.slots + code.window_words, code.slots + code.window_words + 1}) {
        *s = Slot{};
        s->handler = s->entry = H_OUTSIDE;
    }
    code.lo = code.window_words;
    code.hi = 0;
    code.span = 0;
}

void close_code(DecodedCode& code) {
    if (code.table_bytes) host::free_zeroed(code.slots, code.table_bytes);
    code.slots = nullptr;
    code.table_bytes = 0;
}

bool decode_one(Slot& s, const std::uint8_t* mem, std::uint32_t mem_size, std::uint32_t pc,
                std::uint32_t window_words) {
    const std::uint32_t word = load_u32(mem + pc);
    const unsigned op = isa::zr32_opcode(word);
    std::uint32_t imm = isa::zr32_imm13(word);
    std::uint32_t w = 1;
    if (isa::zr32_long(word)) {
        if (std::uint64_t{pc} + 8 > mem_size) return false;
        imm = load_u32(mem + pc + 4);
        w = 2;
    }
    const isa::Zr32Op& info = isa::zr32_op(op);
    const unsigned rd = isa::zr32_rd(word), rs1 = isa::zr32_rs1(word), rs2 = isa::zr32_rs2(word);
    std::uint16_t h = handler_table.of_op[op];
    if (info.format == isa::Zr32Format::Branch) {
        // rd holds the condition; the target is pc-relative in words, or absolute in the long
        // form.  A target whose slot is in the window is kept as the slot's byte offset in the
        // table; any other (outside it, or misaligned) as the address, for the full path.
        imm = w == 2 ? imm : pc + (imm << 2);
        const std::uint32_t index = window_index(imm);
        if (rd >= unsigned(isa::ZR32_COND_COUNT)) {
            // stays H_BR_R: faults
        } else if (index < window_words) {
            h = std::uint16_t(H_BR_BRA + rd);
            imm = index * std::uint32_t(sizeof(Slot));
        } else {
            h = H_BR_FAR;
        }
    } else if (op == isa::ZR32_CALL && rs2 == 0 && rs1 == 0 && window_index(imm) < window_words) {
        // A call to a fixed address in the window: its target's slot.
        h = H_CALL_NEAR;
        imm = window_index(imm) * std::uint32_t(sizeof(Slot));
    } else if (h != H_ILLEGAL && rs2 == 0) {
        h = std::uint16_t(h + 1);  // the _I handler
    }
    s.handler = s.entry = h;
    s.rd = std::uint8_t(info.writes_rd && rd == 0 ? SINK : rd);
    s.rs1 = std::uint8_t(rs1);
    s.rs2 = std::uint8_t(rs2);
    s.w = std::uint8_t(w);
    s.imm = imm;
    s.next_pc = pc + 4 * w;
    s.cycles = std::uint16_t(w + info.extra);
    s.count = 1;
    s.stride = std::uint8_t(w * sizeof(Slot));
    return true;
}

bool decode_block(DecodedCode& code, std::uint32_t index) {
    Slot* const slots = code.slots;
    std::uint32_t members[BLOCK_WORDS];
    std::uint32_t n = 0;
    std::uint32_t i = index;
    std::uint32_t end = index + 1;  // one past the last slot marked
    for (;;) {
        const std::uint32_t pc = GUEST_BASE + 4 * i;
        const std::uint32_t word = load_u32(code.mem + pc);
        if (isa::zr32_long(word) && (i + 1) % BLOCK_WORDS == 0) {
            // Its second word is a block head's: run the full way each time.
            if (slots[i].entry == H_DECODE) {
                slots[i] = Slot{};
                slots[i].handler = slots[i].entry = H_STRAY;
            }
            end = i + 1;
            break;
        }
        if (!decode_one(slots[i], code.mem, code.mem_size, pc, code.window_words)) {
            if (n == 0) return false;
            break;  // the slot stays empty: running into it faults at its fetch
        }
        members[n++] = i;
        end = i + slots[i].w;
        if (ends_block(isa::zr32_opcode(word))) break;
        i += slots[i].w;
        if (i >= code.window_words || i % BLOCK_WORDS == 0) break;
    }
    // The counts of the rest of the block, from its end back.
    for (std::uint32_t k = n; k > 1; --k) {
        Slot& earlier = slots[members[k - 2]];
        const Slot& later = slots[members[k - 1]];
        earlier.count = std::uint8_t(earlier.count + later.count);
        earlier.cycles = std::uint16_t(earlier.cycles + later.cycles);
    }
    // A pair: an instruction of the pair list and the short near BR that ends the block.
    if (n >= 2) {
        Slot& first = slots[members[n - 2]];
        const Slot& branch = slots[members[n - 1]];
        const unsigned op = isa::zr32_opcode(load_u32(code.mem + GUEST_BASE + 4 * members[n - 2]));
        if (pair_table.of_op[op] != 0 && first.w == 1 && branch.w == 1 &&
            is_near_branch(branch.entry))
            first.handler = first.entry =
                std::uint16_t(pair_table.of_op[op] + (branch.entry - H_BR_BRA));
    }
    if (index % BLOCK_WORDS == 0 && slots[index].entry != H_STRAY) slots[index].handler = H_HEAD;
    code.lo = std::min(code.lo, index);
    code.hi = std::max(code.hi, std::min(end, code.window_words));
    code.span = std::max(code.span, 4 * end);
    return true;
}

std::uint16_t unpaired_handler(const DecodedCode& code, std::uint32_t index) {
    Slot alone{};
    decode_one(alone, code.mem, code.mem_size, GUEST_BASE + 4 * index, code.window_words);
    return alone.entry;
}

bool forget_written(DecodedCode& code, std::uint32_t a, std::uint32_t n) {
    const std::uint32_t first = (a - GUEST_BASE) >> 2;
    const std::uint64_t last = (std::uint64_t{a} + n - 1 - GUEST_BASE) >> 2;
    // A block that covers a written word starts in that word's stretch between heads, or is a
    // long form one word below it.
    const std::uint32_t below = first ? first - 1 : 0;
    const std::uint32_t from = std::max(below - below % BLOCK_WORDS, code.lo);
    const std::uint32_t to = std::uint32_t(std::min<std::uint64_t>(last + 1, code.hi));
    bool any = false;
    for (std::uint32_t i = from; i < to; ++i) {
        if (code.slots[i].entry != H_DECODE) {
            any = true;
            code.slots[i] = Slot{};
        }
    }
    return any;
}

void plant_stops(DecodedCode& code, std::uint32_t index, const std::uint32_t* stops,
                 std::uint32_t stop_count) {
    Slot* s = code.slots + index;
    Slot* before = nullptr;
    for (std::uint32_t left = s->count; left > 0; --left) {
        const std::uint32_t at = std::uint32_t(s - code.slots);
        if (std::binary_search(stops, stops + stop_count, GUEST_BASE + 4 * at)) {
            if (before && before->entry >= FIRST_PAIR && before->entry <= LAST_PAIR) {
                const std::uint16_t alone = unpaired_handler(code, at - 1);
                if (before->handler != H_HEAD) before->handler = alone;
                before->entry = alone;
            }
            if (s->handler != H_HEAD) s->handler = H_STOP;
            s->entry = H_STOP;
        }
        before = s;
        s += s->w;
    }
}

}  // namespace virari::zr32
