// Compiling: one instruction (emit_insn, a dispatch on the opcode), one way through a block
// (compile_way), a block in its two passes (compile, translate), and the routines every block
// shares (emit_shared).
//
// The first pass finds what the block needs of the stack and the frame and how it uses its
// frame words; the second emits the guard for that, the homes chosen from it, and the same body
// again.  Both make the same decisions (the selections try by try), so that the guard covers
// every access the second pass compiles.
#include "virari/jit/run_frame.h"
#include "virari/jit/vm32/translator.h"

#if VIRARI_HAS_TRANSLATOR

#include <algorithm>
#include <cstring>

#include "virari/jit/backend.h"

namespace virari::jit::vm32 {

namespace {

Outcome push_value(Builder& b, const Value& v) {
    push(b, v);
    return Outcome::NEXT;
}

Outcome emit_dup(Builder& b) {
    const Value v = pop(b);
    push(b, v);
    push(b, v);
    return Outcome::NEXT;
}

Outcome emit_drop(Builder& b) {
    pop(b);
    return Outcome::NEXT;
}

Outcome emit_swap(Builder& b) {
    const Value top = pop(b);
    const Value below = pop(b);
    push(b, top);
    push(b, below);
    return Outcome::NEXT;
}

Outcome emit_jump(Builder& b, const Insn& in) {
    finish(b, in.before + 1, in.k);
    exit_to(b, in.k);
    return Outcome::ENDED;
}

Outcome emit_call(Builder& b, const Insn& in) {
    push(b, Value{Kind::CONST, 0, in.next});
    if (!b.t->f.prof) return emit_jump(b, in);
    finish(b, in.before + 1, NO_TARGET);  // everything written: the profile's call comes first
    profile_transfer(b, in, false);
    exit_to(b, in.k);
    return Outcome::ENDED;
}

Outcome emit_call_indirect(Builder& b, const Insn& in) {
    const unsigned r = in_reg(b, pop(b));
    push(b, Value{Kind::CONST, 0, in.next});
    finish(b, in.before + 1, NO_TARGET);
    mov_reg(b.e, false, RAX, r);
    if (b.t->f.prof) profile_transfer(b, in, true);
    exit_computed(b);
    return Outcome::ENDED;
}

// An ENTER whose new frame stays within the slots the block follows: fp becomes a known
// distance from the entry sp.
Outcome emit_enter(Builder& b, const Insn& in) {
    const i32 k = i32(in.k);
    if (k < 0 || k > FRAME_MOVE_MAX || k % 4 != 0 || b.st.depth - 4 - k < -DEPTH_LIMIT)
        return Outcome::STOP;
    b.seen.moves_fp = true;
    write_and_forget(b);
    b.st.depth -= 4;
    note_stack(b, b.st.depth, b.st.depth + 4);
    store_guest(b, 4, R13, b.st.depth, RBP);
    lea(b.e, false, RBP, R13, b.st.depth);
    b.st.fp_moved = true;
    b.st.fp_depth = b.st.depth;
    b.st.depth -= k;
    note_stack(b, b.st.depth, b.st.depth + 4);  // the new sp must lie above the break
    return Outcome::NEXT;
}

Outcome emit_leave(Builder& b, const Insn& in) {
    Emitter& e = b.e;
    b.seen.moves_fp = true;
    write_and_forget(b);
    if (b.st.fp_moved)
        note_stack(b, b.st.fp_depth, b.st.fp_depth + 8);
    else
        note_frame(b, 0, 8);
    mov_reg(e, false, RAX, RBP);
    load_guest(b, 4, RBP, RAX, 0);
    load_guest(b, 4, RCX, RAX, 4);
    lea(e, false, R13, RAX, 8);
    alu_imm(e, true, ADD, R15, in.before + 1);
    mov_reg(e, false, RAX, RCX);
    if (b.t->f.prof) profile_transfer(b, in, true);
    exit_computed(b);
    return Outcome::ENDED;
}

Outcome emit_adjust(Builder& b, const Insn& in) {
    const i64 depth = i64{b.st.depth} + 4 * i64{i32(in.k)};
    if (depth < -DEPTH_LIMIT + 8 || depth > DEPTH_LIMIT - 8) return Outcome::STOP;
    b.st.depth = i32(depth);
    return Outcome::NEXT;
}

Outcome emit_push_acc(Builder& b) {
    const unsigned r = take_reg(b);
    mov_reg(b.e, false, r, R14);
    push(b, reg_value(r));
    return Outcome::NEXT;
}

Outcome emit_pop_acc(Builder& b) {
    load_value(b, R14, pop(b));
    return Outcome::NEXT;
}

}  // namespace

// Emits one instruction; STOP leaves it (and the rest of the block) to the stepper.
Outcome emit_insn(Builder& b, const Insn& in) {
    switch (in.op) {
        case isa::VM32_PUSH: return push_value(b, Value{Kind::CONST, 0, in.k});
        case isa::VM32_LEA: return push_value(b, Value{Kind::FP_PLUS, 0, in.k});
        case isa::VM32_LOADB: return emit_load(b, in, 1);
        case isa::VM32_LOADW: return emit_load(b, in, 4);
        case isa::VM32_STOREB: return emit_store(b, in, 1);
        case isa::VM32_STOREW: return emit_store(b, in, 4);
        case isa::VM32_DUP: return emit_dup(b);
        case isa::VM32_DROP: return emit_drop(b);
        case isa::VM32_SWAP: return emit_swap(b);
        case isa::VM32_SXB:
        case isa::VM32_NEG:
        case isa::VM32_LNOT:
        case isa::VM32_NOT: return emit_unary(b, in);
        case isa::VM32_JMP: return emit_jump(b, in);
        case isa::VM32_JZ:
        case isa::VM32_JNZ: return emit_branch(b, in);
        case isa::VM32_CALL: return emit_call(b, in);
        case isa::VM32_CALLI: return emit_call_indirect(b, in);
        case isa::VM32_ENTER: return emit_enter(b, in);
        case isa::VM32_LEAVE: return emit_leave(b, in);
        case isa::VM32_ADJ: return emit_adjust(b, in);
        case isa::VM32_PUSHACC: return emit_push_acc(b);
        case isa::VM32_POPACC: return emit_pop_acc(b);
        default:
            if (in.op >= isa::VM32_FIRST_BINARY && in.op <= isa::VM32_LAST_BINARY)
                return emit_binary(b, in);
            return Outcome::STOP;  // HALT, SYS, BCOPY and the illegal opcodes
    }
}

namespace {

// Records that the block was compiled from guest bytes [from, end).
void add_piece(Builder& b, u32 from, u32 end) {
    b.piece_pc[b.pieces] = from;
    b.piece_end[b.pieces++] = end;
}

void compile_way(Builder& b, u32& at, u32& piece_pc);
void compile_turn(Builder& b, u32& at, u32& piece_pc);

// Compiles the block at pc from the emitter's position: the first pass (guard null) finds
// what the block needs and how it uses its frame, the second emits the guard for it and the
// same body again, with the frame words chosen as homes in registers.
void compile(Builder& b, const Needs* guard) {
    if (guard) {
        choose_homes(b);
    } else {
        b.home.count = 0;
        b.seen.use_count = 0;
        b.seen.uses_overflow = b.seen.loops = b.seen.moves_fp = false;
        b.seen.accesses_computed = false;
    }
    b.value_regs = 6 - b.home.count;
    b.home.live = false;
    b.sel.selecting = b.sel.refused = false;
    b.sel.reserved = 0;
    b.sel.deferred_count = 0;
    b.sel.try_index = 0;
    b.st = Tracking{};
    b.st.lo = SLOT_COUNT;
    b.pinned = 0;
    b.needs = Needs{};
    b.pieces = 0;
    b.forked = b.fork_ready = false;
    b.stub_count = 0;
    b.stub_write_count = 0;
    b.planned = guard;
    b.entry = b.e.at;
    if (guard) emit_guard(b, *guard);
    if (b.t->f.prof) profile_block_entry(b);
    if (guard) set_sync_range(b, *guard);
    load_homes(b);
    b.home.live = true;
    b.body = b.e.at;
    b.block_insns = guard ? guard->insns : 0;
    b.peel.steady = b.peel.met = b.peel.failed = false;
    b.peel.site_count = b.peel.carried = 0;
    u32 at = b.start_pc, piece_pc = at;
    compile_turn(b, at, piece_pc);
    if (b.peel.wanted && b.peel.met) {
        // The later turns, entered from the first turn's jumps back and from their own.
        for (int i = 0; i < b.peel.site_count; ++i) land_here(b.e, b.peel.sites[i]);
        b.body = b.e.at;
        b.peel.steady = true;
        b.st = Tracking{};
        b.st.lo = SLOT_COUNT;
        for (int c = 0; c < b.peel.carried; ++c)
            track(b, slot_depth(b.peel.slot[c]), b.peel.value[c]);
        b.pinned = 0;
        b.pieces = 0;
        b.forked = b.fork_ready = false;
        b.sel.try_index = 0;
        at = piece_pc = b.start_pc;
        compile_turn(b, at, piece_pc);
    }
    for (int i = 0; i < b.stub_count; ++i) emit_stub(b, b.stubs[i]);
    if ((at > piece_pc || b.pieces == 0) && b.pieces < MAX_PIECES)
        add_piece(b, piece_pc, std::max(at, piece_pc + 1));
}

// Compiles every way through the block from its start: the way not taken at the fork first,
// then the taken one.
void compile_turn(Builder& b, u32& at, u32& piece_pc) {
    for (;;) {
        compile_way(b, at, piece_pc);
        if (!b.fork_ready) break;
        // The taken way of the fork, from the state at the branch.
        b.fork_ready = false;
        if (at > piece_pc && b.pieces < MAX_PIECES) add_piece(b, piece_pc, at);
        land_here(b.e, b.fork.from);
        b.st = b.fork.state;
        at = piece_pc = b.fork.pc;
    }
    b.needs.insns = std::max(b.needs.insns, b.st.count);
}

// Compiles one way through the block from `at` to its end (a transfer, an instruction left
// to the stepper, the length limit); `at` ends past the last instruction compiled, and `piece_pc`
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
            add_piece(b, piece_pc, in.next);
            if (t.f.prof) profile_insn(b, in);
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
            at = b.sel.resume_pc;
            outcome = Outcome::NEXT;
            continue;
        }
        if (t.f.prof) profile_insn(b, in);
        ++b.st.count;
        ++b.st.compiled;
        at = in.next;
    }
    b.needs.insns = std::max(b.needs.insns, b.st.count);
    if (outcome != Outcome::ENDED) {
        // Ends before an instruction left to the stepper, or at the length limit.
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

}  // namespace

// Translates the block at pc (in the window) into the cache; nullptr when the cache or the
// records ran out (the caller flushes and tries again).
void* translate(Translator& t, u32 pc) {
    if (!block_index_has_room(t.index, MAX_PIECES) || code_cache_room(t.code) < BLOCK_ROOM ||
        (t.f.prof && !profile_room(*t.f.prof)))
        return nullptr;
    Builder& b = t.b;
    b.t = &t;
    b.start_pc = pc;
    b.e = code_cache_emitter(t.code);
    b.sel.second_pass = false;
    b.home.limit = MAX_HOMES;
    b.sel.tries = 0;
    b.peel.wanted = false;
    compile(b, nullptr);
    if (b.e.full) return nullptr;
    const Needs needs = b.needs;
    b.sel.second_pass = true;
    // A small looping block is peeled (see Peel), unless that breaks what it was compiled from.
    const int stubs_seen = b.stub_count;
    b.peel.wanted = b.seen.loops && !b.seen.moves_fp && 2 * stubs_seen + 16 <= MAX_STUBS;
    for (;;) {
        // Homes leave the second pass fewer registers: should a selection of the first not
        // fit, it compiles again with one home fewer; with none it compiles as the first did.
        b.e = code_cache_emitter(t.code);
        b.sel.disagreed = false;
        compile(b, &needs);
        if (b.peel.wanted && (b.peel.failed || b.sel.disagreed || b.e.full)) {
            b.peel.wanted = false;
            b.e.full = false;
            continue;
        }
        if (!b.sel.disagreed || b.home.count == 0) break;
        b.home.limit = b.home.count - 1;
    }
    if (b.e.full || b.sel.disagreed) return nullptr;

    for (int i = 0; i < b.pieces; ++i)
        block_index_add_piece(t.index, pc, b.piece_pc[i], b.piece_end[i]);
    if (t.f.prof) profile_commit_block(*t.f.prof);
    t.f.code_end = t.index.code_end;
    refresh_low_bound(t);
    return commit_block(t, b.e, b.entry, pc);
}

// The routines every block shares, at the start of the cache.
bool emit_shared(Translator& t) {
    Emitter e = code_cache_begin_shared(t.code);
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
    emit_exit_at_pc(e, RAX, F_PC, F_EXIT, EXIT_LOOKUP, t.exit_code);
    t.enter = reinterpret_cast<void (*)(Frame*, const void*)>(executable_view(t.code, enter_at));
    return code_cache_end_shared(t.code, e);
}

}  // namespace virari::jit::vm32

#endif
