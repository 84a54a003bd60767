// What a block is and how it is compiled: where it ends, which forward branches stay inside it
// (skips) or become conditional moves (selections), its counts and its pacing question, and
// which guest registers the run keeps in host registers.
#include "virari/jit/engines.h"
#include "virari/jit/run_frame.h"

#if VIRARI_HAS_TRANSLATOR

#include <algorithm>

#include "virari/isa/zr32_isa.h"
#include "virari/jit/zr32/translator.h"

namespace virari::jit::zr32 {

namespace {

// Instructions a conditional branch may skip and stay inside its block.
constexpr u32 SKIP_MAX = 8;

// A block that branches back to its own start (a loop's body, or the part of it every turn
// runs) is placed at a multiple of LOOP_ALIGN bytes, translated again there if it did not
// land on one.  Otherwise where a loop lies against the processor's fetch lines follows from
// everything translated before it, and from the host's calling convention (the Windows entry
// routine is longer): on the AMD EPYC the benchmarks were measured on, the same loop ran up
// to 1.5 times slower 16 bytes further on.  Placed, it runs the same on every host and after
// any other code.
constexpr std::size_t LOOP_ALIGN = 32;

// Either view of the cache will do: they map the same pages.
bool at_loop_line(const std::uint8_t* at) {
    return (reinterpret_cast<std::uintptr_t>(at) & (LOOP_ALIGN - 1)) == 0;
}

bool fits(const Translator& t, u32 a, u32 n) {
    return a >= GUEST_BASE && std::uint64_t{a} + n <= t.mem_size;
}

// Whether the translator compiles this instruction (the rest are stepped).
bool translatable(unsigned op, unsigned rd) {
    if (op >= 1 && op <= 31) return true;
    if (op == isa::ZR32_BR) return rd < unsigned(isa::ZR32_COND_COUNT);
    return (op >= isa::ZR32_CALL && op <= isa::ZR32_POP) ||
           (op >= isa::ZR32_CPUID && op <= isa::ZR32_CLR);
}

bool transfers_control(unsigned op) {
    return op == isa::ZR32_BR || op == isa::ZR32_JMP || op == isa::ZR32_CALL ||
           op == isa::ZR32_RET || op == isa::ZR32_LEAVE;
}

// Whether an instruction computes a register and nothing else: it cannot fault, touches no
// memory and reads no counter.
bool computes_only(unsigned op) {
    return (op >= isa::ZR32_ADD && op <= isa::ZR32_SGEU &&
            !(op >= isa::ZR32_DIV && op <= isa::ZR32_REMU)) ||
           op == isa::ZR32_CPUID || op == isa::ZR32_NOP || op == isa::ZR32_CLR;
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
        c += cost_of(in);
        at = in.next_pc;
    }
    if (at != target) return 0;  // the target is a long form's second word
    skipped_cycles = c;
    return n;
}

// How one turn of a loop changes a register: written `writes` times; a register written once,
// unconditionally, by adding a constant (and perhaps a register the loop does not write) moves
// by `step` each turn, made at instruction `at`.
struct TurnWrite {
    int writes = 0;
    bool moves = false;
    LoopStep step{};
    u32 at = 0;
};

// An access as the walk finds it: its registers, and where in the turn it happens.
struct RawAccess {
    unsigned rs1, rs2;
    u32 imm, bytes, at;
    bool store;
};

void note_write(TurnWrite& w, const Insn& in, u32 at, bool conditional) {
    w.writes += conditional ? 2 : 1;  // a write a branch may skip moves by no fixed amount
    w.at = at;
    w.moves = false;
    if (in.rs1 != in.rd) return;
    if (in.op == isa::ZR32_ADD && in.rs2 == 0) {
        w.step = LoopStep{in.imm, {}, 0};
        w.moves = true;
    } else if (in.op == isa::ZR32_SUB && in.rs2 == 0) {
        w.step = LoopStep{0u - in.imm, {}, 0};  // wraps as the guest's subtraction does
        w.moves = true;
    } else if (in.op == isa::ZR32_ADD && in.rs2 != in.rd) {
        w.step = LoopStep{in.imm, {in.rs2, 0}, 1};
        w.moves = true;
    }
}

// step += the step of register r (a register of at most one step of its own).
bool add_step(LoopStep& step, const TurnWrite& w) {
    step.konst += w.step.konst;  // wraps, as addresses do
    for (int i = 0; i < w.step.reg_count; ++i) {
        if (step.reg_count == 2) return false;
        step.regs[step.reg_count++] = w.step.regs[i];
    }
    return true;
}

// The walk of plan_loop: the block's instructions as compile_next takes them, with the writes
// and accesses of a turn; false for a block that is not a plain loop.
bool walk_loop(const Translator& t, u32 pc, LoopPlan& plan, TurnWrite (&writes)[16],
               RawAccess (&raw)[BLOCK_MAX_INSNS], int& raw_count) {
    u32 at = pc, n = 0, cycles = 0, skipped_n = 0, skipped_c = 0, conditional_end = 0;
    for (;;) {
        Insn in;
        if (n == u32(BLOCK_MAX_INSNS) || !decode_at(t, at, in)) return false;
        const bool conditional = at < conditional_end;
        if (in.op == isa::ZR32_BR) {
            const u32 target = in.is_long ? in.imm : in.pc + (in.imm << 2);
            if (target == pc) {
                if (conditional) return false;
                plan.count = n + 1;
                plan.max_cost = packed(0, cycles + cost_of(in) + 1);
                const u32 least_n = plan.count - skipped_n;
                const u32 least_c = cycles + cost_of(in) + 1 - skipped_c;
                if (skipped_n >= plan.count || skipped_c >= cycles + cost_of(in) + 1) return false;
                plan.least = packed(least_n, least_c);
                return true;
            }
            u32 sc = 0;
            const u32 skipped = skippable(t, in, u32(BLOCK_MAX_INSNS) - n - 1, sc);
            if (skipped) {
                skipped_n += skipped;
                skipped_c += sc - 1;
                conditional_end = std::max(conditional_end, target);
            } else if (in.rd == isa::COND_BRA || target < in.pc) {
                return false;  // the block ends there
            }                  // else a way out of the loop forward, the block going on
        } else if (transfers_control(in.op) || in.op == isa::ZR32_PUSH || in.op == isa::ZR32_POP ||
                   in.op == isa::ZR32_ENTER) {
            return false;
        } else {
            const isa::Zr32Op& op = isa::zr32_op(in.op);
            if (op.format == isa::Zr32Format::Load || op.format == isa::Zr32Format::Store) {
                const u32 bytes =
                    in.op == isa::ZR32_LW || in.op == isa::ZR32_SW                             ? 4
                    : in.op == isa::ZR32_LH || in.op == isa::ZR32_LHU || in.op == isa::ZR32_SH ? 2
                                                                                               : 1;
                raw[raw_count++] = RawAccess{in.rs1, in.rs2, in.imm,
                                             bytes,  n,      op.format == isa::Zr32Format::Store};
            }
            if (op.writes_rd && in.rd != 0) note_write(writes[in.rd], in, n, conditional);
        }
        ++n;
        cycles += cost_of(in);
        at = in.next_pc;
    }
}

}  // namespace

// Whether the block at pc is a loop whose turns can run without memory checks (LoopPlan), and
// what its setup must work out.
bool plan_loop(const Translator& t, u32 pc, LoopPlan& plan) {
    TurnWrite writes[16];
    RawAccess raw[BLOCK_MAX_INSNS];
    int raw_count = 0;
    if (!walk_loop(t, pc, plan, writes, raw, raw_count) || raw_count == 0) return false;
    auto moves_by = [&](unsigned r, u32 at, LoopAccess& a) {
        if (r == 0 || writes[r].writes == 0) return true;  // the same every turn
        const TurnWrite& w = writes[r];
        if (w.writes != 1 || !w.moves) return false;
        for (int i = 0; i < w.step.reg_count; ++i)
            if (writes[w.step.regs[i]].writes != 0) return false;
        if (w.at < at && !add_step(a.before, w)) return false;
        return add_step(a.turn, w);
    };
    for (int i = 0; i < raw_count; ++i) {
        const RawAccess& r = raw[i];
        LoopAccess& a = plan.accesses[plan.access_count++];
        a = LoopAccess{r.rs1, r.rs2, r.imm, r.bytes, r.store, {}, {}};
        if (!moves_by(r.rs1, r.at, a) || !moves_by(r.rs2, r.at, a)) return false;
    }
    return true;
}

namespace {

// The block's body as it is compiled: where it has got to, and the taken forward branches
// inside it (where they land and the jump to point there).
struct Body {
    u32 at, count = 0, cycles = 0;
    bool ended = false;
    struct Skip {
        u32 target;
        std::uint8_t* jump;
    } skips[BLOCK_MAX_INSNS];
    int skip_count = 0;
};

// Points the skips that land at the body's current pc at the code about to be emitted.
void land_skips(BlockBuilder& b, const Body& body) {
    for (int i = 0; i < body.skip_count; ++i)
        if (body.skips[i].target == body.at) land_here(b.e, body.skips[i].jump);
}

// Compiles the instruction at body.at (with the one after it, for a selection); false when it
// is not translated and the block ends before it.
bool compile_next(BlockBuilder& b, Body& body) {
    const Translator& t = b.t;
    Insn in;
    if (!decode_at(t, body.at, in)) return false;
    in.n_before = body.count;
    in.c_before = body.cycles;
    u32 skipped_cycles = 0;
    const u32 skipped = skippable(t, in, u32(BLOCK_MAX_INSNS) - body.count - 1, skipped_cycles);
    Insn next;
    if (skipped == 1 && decode_at(t, in.next_pc, next) && computes_only(next.op) &&
        next.rd != in.rs1 && next.rd != in.rs2) {
        next.n_before = body.count + 1;
        next.c_before = body.cycles + in.w;
        emit_select(b, in, next);
        if (t.f.prof) {
            profile_insn(b, in);
            profile_insn(b, next);
        }
        body.count += 2;
        body.cycles += in.w + cost_of(next);
        body.at = next.next_pc;
        return true;
    }
    if (skipped) {
        body.skips[body.skip_count++] =
            Body::Skip{in.pc + (in.imm << 2), emit_skip(b, in, skipped, skipped_cycles)};
    } else {
        body.ended = emit_insn(b, in);
    }
    if (t.f.prof) profile_insn(b, in);
    ++body.count;
    body.cycles += cost_of(in);
    body.at = in.next_pc;
    return true;
}

// Records a compiled block, made from guest bytes [pc, end), in the index and the entry table;
// returns its entry.
void* record_block(Translator& t, const BlockBuilder& b, u32 pc, u32 end) {
    block_index_add_piece(t.index, pc, pc, end);
    if (t.f.prof) profile_commit_block(*t.f.prof);
    if (end != pc) t.f.code_span = t.index.code_end - GUEST_BASE;
    return commit_block(t, b.e, b.entry, pc);
}

// The pacing question, its cost patched in later (patch_lea): lea rax, [r14 + max]; cmp; jae.
// Returns the end of the jump; *cost_at is where the cost goes.
std::uint8_t* pacing_question(Emitter& e, std::uint8_t** cost_at) {
    *cost_at = lea_patchable(e, true, RAX, R14);
    alu_mem(e, true, CMP, RAX, RBX, F_PACE_AT);
    jcc_rel32(e, CC_AE);
    return e.at;
}

// Compiles the block's instructions from its start into `body`.
void compile_body(BlockBuilder& b, Body& body) {
    body.at = b.start_pc;
    while (!body.ended && body.count < u32(BLOCK_MAX_INSNS)) {
        land_skips(b, body);
        if (!compile_next(b, body)) break;
    }
    land_skips(b, body);  // a skip to the instruction after the block's last
}

// The unchecked copy's turns in pairs for a loop of at most this many instructions: the copies
// of a longer one would cost more room than one question a turn.
constexpr u32 PAIR_MAX_INSNS = 16;

// A pair of unchecked turns, entered while two turns fit (F_LOOP_PAIR), the second branching
// back to the pair's head; false when either did not compile as the plan saw it.
bool emit_turn_pair(BlockBuilder& b, const LoopPlan& plan) {
    Emitter& e = b.e;
    alu_mem(e, true, CMP, R14, RBX, F_LOOP_PAIR);
    jcc_rel32(e, CC_GE);
    std::uint8_t* to_single = e.at;
    b.turn_falls_through = true;
    Body first;
    compile_body(b, first);
    b.turn_falls_through = false;
    std::uint8_t* out = b.not_taken_exit;
    b.not_taken_exit = nullptr;
    Body second;
    compile_body(b, second);
    if (out) {
        land_here(e, out);
        alu_imm(e, true, SUB, R14, packed(0, 1));  // not taken: a cycle less
        exit_to(b, first.at, 0, 0);
    }
    land_here(e, to_single);
    return first.ended && first.count == plan.count && second.ended && second.count == plan.count;
}

// For a loop the setup can bound (plan_loop): the setup and the unchecked copy, its head on a
// line of its own, ahead of the checked body.  Returns the number of jumps to the checked body
// (in to_checked), or -1 when nothing was emitted.
int emit_unchecked_loop(BlockBuilder& b, std::uint8_t** to_checked, int room) {
    // A profiled block counts each run as one pass from its start: no turns apart.
    LoopPlan plan;
    if (b.t.f.prof || !plan_loop(b.t, b.start_pc, plan)) return -1;
    Emitter& e = b.e;
    std::uint8_t* const start = e.at;
    const int stubs_before = b.stub_count;
    const int jumps = emit_loop_setup(b, plan, to_checked, room);
    if (!at_loop_line(e.at)) {
        jmp_rel32(e);
        std::uint8_t* over = e.at;
        pad_to(e, LOOP_ALIGN);  // never run
        land_here(e, over);
    }
    b.loop_head = e.at;
    b.unchecked = true;
    bool as_planned = plan.count > PAIR_MAX_INSNS || emit_turn_pair(b, plan);
    alu_mem(e, true, CMP, R14, RBX, F_LOOP_LIMIT);  // out of proven turns: back to the setup
    jcc_to(e, CC_AE, b.entry);
    Body body;
    compile_body(b, body);
    b.unchecked = false;
    b.loop_head = nullptr;
    as_planned = as_planned && body.ended && body.count == plan.count;
    if (!as_planned || e.full) {
        e.at = start;  // not the loop the plan saw: the checked body alone
        b.stub_count = stubs_before;
        return -1;
    }
    return jumps;
}

// Compiles the block at b.start_pc, entered at b.entry; returns the guest address its
// translation ends at (its start when nothing was translatable and the pc is stepped).
u32 compile_block(BlockBuilder& b) {
    Emitter& e = b.e;
    const u32 pc = b.start_pc;
    std::uint8_t* cost_at[2];
    std::uint8_t* to_pace[2];
    int questions = 0;
    to_pace[questions] = pacing_question(e, &cost_at[questions]);
    ++questions;
    if (b.t.f.prof) profile_block_entry(b);

    std::uint8_t* to_checked[3 * BLOCK_MAX_INSNS];
    const int jumps = emit_unchecked_loop(b, to_checked, 3 * BLOCK_MAX_INSNS);
    if (jumps >= 0) {
        // The checked body, for the turns the setup could not prove: a loop of its own, with
        // its own pacing question, until the loop ends.
        for (int i = 0; i < jumps; ++i) land_here(e, to_checked[i]);
        b.loop_head = e.at;
        to_pace[questions] = pacing_question(e, &cost_at[questions]);
        ++questions;
    }

    Body body;
    compile_body(b, body);
    if (body.count == 0) {
        e.at = b.entry;  // nothing translatable: the pc is stepped
        emit_step_exit(b, pc);
        return pc;
    }
    if (!body.ended) exit_to(b, body.at, body.count, body.cycles);
    emit_stubs(b);
    // The pace stub: step from the block's start.
    for (int i = 0; i < questions; ++i) land_here(e, to_pace[i]);
    emit_step_exit(b, pc);
    const u32 max_cost = packed(0, body.cycles + 1);  // a taken branch costs one more
    for (int i = 0; i < questions; ++i) patch_lea(cost_at[i], std::int32_t(max_cost));
    return body.at;
}

}  // namespace

// Translates the block at pc (in the window) into the cache; nullptr when the cache or the
// records ran out (the caller flushes and tries again).
void* translate(Translator& t, u32 pc) {
    if (!block_index_has_room(t.index, 1) ||
        code_cache_room(t.code) < INSN_ROOM * (BLOCK_MAX_INSNS + 4) + LOOP_ALIGN ||
        (t.f.prof && !profile_room(*t.f.prof)))
        return nullptr;
    BlockBuilder b{t, code_cache_emitter(t.code), {}, 0, pc, t.code.free};
    const u32 end = compile_block(b);
    if (b.loops && !at_loop_line(b.entry)) {
        BlockBuilder again{t, code_cache_emitter(t.code), {}, 0, pc, nullptr};
        pad_to(again.e, LOOP_ALIGN);
        again.entry = again.e.at;
        compile_block(again);
        if (again.e.full) return nullptr;
        return record_block(t, again, pc, end);
    }
    if (b.e.full) return nullptr;
    return record_block(t, b, pc, end);
}

namespace {

// Whether a RET, LEAVE or JMP lies in [from, to): the code there is more than one function.
bool ends_between(const std::uint8_t* mem, u32 from, u32 to) {
    for (u32 at = from; at < to; at += 4) {
        const unsigned op = isa::zr32_opcode(load_u32(mem + at));
        if (op == isa::ZR32_RET || op == isa::ZR32_LEAVE || op == isa::ZR32_JMP) return true;
    }
    return false;
}

}  // namespace

// Gives the guest registers that the inner loops use most a host register each for the run.
// Loops are found as backward branches in the first 256 KiB below the break, and so are
// recursive calls (a fixed CALL to a start at most 64 words before it, no return between); each
// register field of a loop's words counts the more, the shorter the loop and the more loops enclose
// it (an inner loop runs many times for each turn of the loops around it).  Without loops the
// result, argument, frame and stack registers win.  Any choice is exact: it only decides where
// values live.
void choose_registers(Translator& t) {
    constexpr u32 RECURSION_WORDS = 64;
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
        if (isa::zr32_opcode(word) == isa::ZR32_CALL && isa::zr32_long(word) &&
            isa::zr32_rs1(word) == 0 && isa::zr32_rs2(word) == 0 && at + 8 <= end) {
            // A call back to a start shortly before it, into the function it lies in: the
            // recursion turns like a loop over the code between.
            const u32 target = load_u32(mem + at + 4);
            if (target >= GUEST_BASE && target < at && at - target <= 4 * RECURSION_WORDS &&
                !ends_between(mem, target, at))
                loops[loop_count++] = Loop{target, at};
            continue;
        }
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

}  // namespace virari::jit::zr32

#endif
