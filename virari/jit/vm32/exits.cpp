// The ways out of a block: jumps to known blocks (linked on first use), through the entry
// table, conditional branches (with the block's one fork), and the stubs after the body that
// record why the block returned to the run loop.
//
// The guard.  A block starts by testing, once, everything its pushes, pops and frame accesses
// need: that the lowest and highest stack slot it touches, and the range of fp + k it reads
// and writes, lie in memory, at or above the break and above all translated code, and that the
// frame's range lies above the stack's (so frame accesses and stack slots never alias).  When
// that holds no instruction of the block can fault on them, so they are compiled without a
// test; when it does not, the block does not run and its first instruction is stepped.  The
// remaining faults (a computed load or store address, division by zero) leave through a stub
// that steps the instruction from its start, with memory already written back: the fault is
// then reported by the stepper, with the interpreter's kind, address and pc.
#include "virari/jit/vm32/translator.h"

#if VIRARI_HAS_TRANSLATOR

namespace virari::jit::vm32 {

Stub& new_stub(Builder& b, Stub::Kind kind) {
    static Stub overflow;  // never used: MAX_STUBS covers a full block
    if (b.stub_count >= MAX_STUBS) {
        b.e.full = true;
        return overflow;
    }
    if (b.sel.selecting) {
        b.sel.refused = true;  // a way of a selection never leaves the block
        return overflow;
    }
    Stub& s = b.stubs[b.stub_count++];
    s = Stub{};
    s.kind = kind;
    s.from = b.e.at;
    s.homes_live = b.home.live;
    s.writes_from = b.stub_write_count;
    for (int i = b.st.lo; i < b.st.hi; ++i) {
        const Slot& slot = b.st.slots[i];
        if (!slot.tracked || !slot.pending) continue;
        // A comparison's flags do not survive the jump; no stub is made while one is pending.
        if (slot.v.kind == Kind::FLAG || b.stub_write_count == MAX_STUB_WRITES) {
            b.e.full = true;
            break;
        }
        b.stub_writes[b.stub_write_count++] = StubWrite{slot_depth(i), slot.v};
    }
    s.writes = b.stub_write_count - s.writes_from;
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

namespace {

// Whether a jump to `target` now goes back to the block's own start with sp and fp as the
// block found them.
bool loops_back(const Builder& b, u32 target) {
    return !b.t->f.prof && target == b.start_pc && b.st.depth == 0 && !b.st.fp_moved;
}

// A value the same on every turn: a constant, or the register of a home the block never
// stores to.
bool invariant(const Builder& b, const Value& v) {
    if (v.kind == Kind::CONST) return true;
    const int h = v.kind == Kind::REG ? home_index(b, v.reg) : -1;
    return h >= 0 && !b.home.stored[h];
}

bool same_value(const Value& x, const Value& y) {
    return x.kind == y.kind && x.reg == y.reg && x.k == y.k;
}

// The first turn of a peeled block at a jump back: the words below sp holding values the same
// on every turn are the ones the later turns may carry, those every jump back leaves alike.
void note_carried(Builder& b) {
    Peel& p = b.peel;
    if (!p.met) {
        p.met = true;
        p.carried = 0;
        for (int i = b.st.lo; i < b.st.hi && p.carried < MAX_CARRIED; ++i) {
            const Slot& s = b.st.slots[i];
            if (s.tracked && invariant(b, s.v) && slot_depth(i) < 0) {
                p.slot[p.carried] = i;
                p.value[p.carried++] = s.v;
            }
        }
        return;
    }
    int kept = 0;
    for (int c = 0; c < p.carried; ++c) {
        const Slot& s = b.st.slots[p.slot[c]];
        if (!s.tracked || !same_value(s.v, p.value[c])) continue;
        p.slot[kept] = p.slot[c];
        p.value[kept++] = p.value[c];
    }
    p.carried = kept;
}

bool holds_carried(const Builder& b, int c) {
    const Slot& s = b.st.slots[b.peel.slot[c]];
    return s.tracked && same_value(s.v, b.peel.value[c]);
}

// A later turn at a jump back: every word but the carried ones is written.  Those are set
// aside for the while (their registers still counted as held) and put back as they were.
void write_pending_but_carried(Builder& b) {
    bool hidden[MAX_CARRIED];
    for (int c = 0; c < b.peel.carried; ++c) {
        hidden[c] = holds_carried(b, c);
        if (hidden[c]) b.st.slots[b.peel.slot[c]].tracked = false;
    }
    write_pending(b);
    for (int c = 0; c < b.peel.carried; ++c)
        if (hidden[c]) b.st.slots[b.peel.slot[c]].tracked = true;
}

}  // namespace

// Leaves the block toward `target` with every pending slot written (but the words a peeled
// block carries to its next turn), sp and the count brought up to date.
void finish(Builder& b, u32 insns, u32 target) {
    if (b.peel.wanted && loops_back(b, target)) {
        if (b.peel.steady) {
            write_pending_but_carried(b);
        } else {
            note_carried(b);
            write_pending(b);
        }
    } else {
        write_pending(b);
    }
    if (b.st.depth) lea(b.e, false, R13, R13, b.st.depth);
    if (insns) alu_imm(b.e, true, ADD, R15, insns);
}

// Jumps to the block at the fixed guest address `target` (after finish).
void exit_to(Builder& b, u32 target) {
    // Back to its own start with sp and fp as they were: nothing the guard tested has moved
    // (only system calls and translation move the bounds, and neither happens in a block).
    if (loops_back(b, target)) {
#ifdef VIRARI_FUZZ_BUDGET
        // Fuzzing builds still ask whether the whole block fits in the budget.
        lea(b.e, true, RAX, R15, i32(b.block_insns));
        alu_imm(b.e, true, CMP, RAX, VIRARI_FUZZ_BUDGET);
        step_if(b, CC_G, b.start_pc, 0, 0);
#endif
        // So does a run under a limit, at each round.
        if (b.t->limited) check_budget(b, b.block_insns);
        // The homes stay in their registers.
        b.seen.loops = true;
        if (!b.peel.wanted) {
            jmp_to(b.e, b.body);
        } else if (b.peel.steady) {
            for (int c = 0; c < b.peel.carried; ++c)
                if (!holds_carried(b, c)) b.peel.failed = true;
            jmp_to(b.e, b.body);
        } else if (b.peel.site_count < MAX_PEEL_SITES) {
            jmp_rel32(b.e);
            b.peel.sites[b.peel.site_count++] = b.e.at;
        } else {
            b.peel.failed = true;
        }
        return;
    }
    // The carried words a way out of a later turn still holds pending.
    write_pending(b);
    write_homes(b);
    const std::uint8_t* known =
        target == b.start_pc ? b.entry : block_index_code(b.t->index, b.t->code, target);
    if (known) {
        jmp_to(b.e, known);
    } else {
        jmp_rel32(b.e);
        new_stub(b, Stub::LINK).pc = target;
    }
}

// Jumps to the block at the guest address in eax (after finish), through the entry table.
void exit_computed(Builder& b) {
    Emitter& e = b.e;
    write_homes(b);
    lea(e, false, RCX, RAX, -i32(GUEST_BASE));
    alu_imm(e, false, CMP, RCX, b.t->window);
    jcc_to(e, CC_AE, b.t->lookup_miss);
    mov_load(e, true, RDX, RBX, F_ENTRIES);
    load_indexed(e, true, RDX, RDX, RCX, 8);
    test_reg(e, true, RDX, RDX);
    jcc_to(e, CC_E, b.t->lookup_miss);
    jmp_reg(e, RDX);
}

namespace {

// A conditional branch that ends the block.  The way back to the block's own start, if there
// is one, comes first, so that a loop runs straight through.  `taken` is the host condition
// for the branch.  On a comparison's flags (`flags`) the jump comes before anything that could
// change them, each way then writes its own memory, and the comparison's slot holds 1 or 0.
// Whether the way back to the block's start, with the comparison's slot holding `word`, needs
// no code but the count: every word there is written or carried to the next turn, and no
// budget is asked about.
bool loops_straight(Builder& b, i32 flag_slot, u32 word) {
#ifdef VIRARI_FUZZ_BUDGET
    return false;
#endif
    if (b.t->limited || (b.peel.wanted && !b.peel.steady)) return false;
    const Tracking saved = b.st;
    track(b, flag_slot, Value{Kind::CONST, 0, word});
    bool straight = true;
    for (int i = b.st.lo; i < b.st.hi && straight; ++i) {
        const Slot& s = b.st.slots[i];
        if (!s.tracked || !s.pending) continue;
        bool carried = false;
        for (int c = 0; c < b.peel.carried && b.peel.wanted; ++c)
            if (b.peel.slot[c] == i && holds_carried(b, c)) carried = true;
        straight = carried;
    }
    for (int c = 0; c < b.peel.carried && b.peel.wanted; ++c)
        if (!holds_carried(b, c)) straight = false;
    b.st = saved;
    return straight;
}

void end_both_ways(Builder& b, const Insn& in, Cond taken, bool flags, i32 flag_slot,
                   u32 taken_word) {
    const bool taken_first = loops_back(b, in.k);
    if (flags && taken_first && loops_straight(b, flag_slot, taken_word)) {
        // The loop's own branch jumps back, the count added before it by an lea, which leaves
        // the comparison's flags alone; the way out follows.
        lea(b.e, true, R15, R15, i32(in.before + 1));
        b.seen.loops = true;
        jcc_to(b.e, taken, b.body);
        track(b, flag_slot, Value{Kind::CONST, 0, taken_word ^ 1});
        finish(b, 0, in.next);
        exit_to(b, in.next);
        return;
    }
    if (flags) b.other_way = b.st;
    jcc_rel32(b.e, taken_first ? Cond(taken ^ 1) : taken);
    std::uint8_t* to_second = b.e.at;
    for (int way = 0; way < 2; ++way) {
        const bool is_taken = (way == 0) == taken_first;
        if (way == 1) {
            land_here(b.e, to_second);
            if (flags) b.st = b.other_way;
        }
        if (flags)
            track(b, flag_slot, Value{Kind::CONST, 0, is_taken ? taken_word : taken_word ^ 1});
        if (flags) finish(b, in.before + 1, is_taken ? in.k : in.next);
        exit_to(b, is_taken ? in.k : in.next);
    }
}

}  // namespace

Outcome emit_branch(Builder& b, const Insn& in) {
    const bool on_zero = in.op == isa::VM32_JZ;
    const bool can_fork = !b.forked && !b.t->f.prof && in.k != b.start_pc &&
                          in.next != b.start_pc && in.k - GUEST_BASE < b.t->window;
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
        const u32 target = (v.k == 0) == on_zero ? in.k : in.next;
        finish(b, in.before + 1, target);
        exit_to(b, target);
        return Outcome::ENDED;
    }
    const unsigned r = in_reg(b, v);
    // The block's first such branch goes on with both ways: the way not taken now, the taken
    // one after it, from the same state.
    if (can_fork) {
        b.forked = b.fork_ready = true;
        test_reg(b.e, false, r, r);
        jcc_rel32(b.e, on_zero ? CC_E : CC_NE);
        b.fork.from = b.e.at;
        b.fork.pc = in.k;
        ++b.st.count;  // the branch itself, on both ways
        b.fork.state = b.st;
        --b.st.count;
        return Outcome::NEXT;
    }
    // Both ways leave from here: the way back first, where it is one (see exit_to).
    finish(b, in.before + 1, loops_back(b, in.k) ? in.k : in.next);
    test_reg(b.e, false, r, r);
    end_both_ways(b, in, on_zero ? CC_E : CC_NE, false, 0, 0);
    return Outcome::ENDED;
}

// The stub's code: records the exit and leaves through exit_code.
void emit_stub(Builder& b, const Stub& s) {
    Emitter& e = b.e;
    land_here(e, s.from);
    load_const(b, RAX, s.pc);
    mov_store(e, false, RBX, F_PC, RAX);
    for (int i = 0; i < s.writes; ++i) {
        const StubWrite& w = b.stub_writes[s.writes_from + i];
        store_value(b, w.v, R13, w.depth, 4);
    }
    if (s.kind == Stub::SYNC) {
        // The load's address in eax is kept in edx while memory is brought up to date.
        land_here(e, s.from);
        mov_reg(e, false, RDX, RAX);
        for (int i = 0; i < s.writes; ++i) {
            const StubWrite& w = b.stub_writes[s.writes_from + i];
            store_value(b, w.v, R13, w.depth, 4);
        }
        if (s.homes_live) write_homes(b);
        mov_reg(e, false, RAX, RDX);
        jmp_to(e, s.back);
        return;
    }
    if (s.kind == Stub::RECHECK) {
        // The exact tests; a hit jumps to the step stub, the rest goes back to the store.
        land_here(e, s.from);
        const i32 width = s.width;
        std::uint8_t* to_step = nullptr;
        if (b.home.count) {
            lea(e, true, RDX, s.addr, width - 1 - b.home.lo);
            alu_reg(e, true, SUB, RDX, RBP);
            alu_imm(e, true, CMP, RDX, u32(b.home.hi - b.home.lo + width - 1));
            if (s.stack_kept) {
                jcc_rel32(e, CC_B);
                to_step = e.at;
            } else {
                jcc_to(e, CC_AE, s.back);
            }
        }
        if (s.stack_kept) {
            const i64 low = b.planned ? b.planned->stack_low : -4;
            const i64 high = b.planned ? b.planned->stack_high : 0;
            lea(e, true, RDX, s.addr, i32(width - 1 - low));
            alu_reg(e, true, SUB, RDX, R13);
            alu_imm(e, true, CMP, RDX, u32(high - low + width - 1));
            jcc_to(e, CC_AE, s.back);
        }
        if (to_step) land_here(e, to_step);
        jmp_rel32(e);
        if (s.step > 0) b.stubs[s.step].from = e.at;
        return;
    }
    if (s.kind == Stub::STEP) {
        if (b.t->f.prof && s.from > b.body) profile_early_exit(b, s.icount_add);
        if (s.homes_live) write_homes(b);
        if (s.depth) lea(e, false, R13, R13, s.depth);
        if (s.icount_add) alu_imm(e, true, ADD, R15, s.icount_add);
        mov_mem_imm32(e, RBX, F_EXIT, EXIT_STEP);
    } else {
        mov_imm64(e, RAX, reinterpret_cast<std::uint64_t>(s.from));
        mov_store(e, true, RBX, F_LINK, RAX);
        mov_mem_imm32(e, RBX, F_EXIT, EXIT_LINK);
    }
    jmp_to(e, b.t->exit_code);
}

// Under a limit (limits.h): the block runs only when all of its `insns` instructions (the most
// any way through it runs: joined ways and pairs included) fit before the limit's next check,
// Frame::budget_end; otherwise its first instruction is stepped, and so are the rest up to the
// check.  Most blocks run at most BLOCK_MAX_INSNS and need one comparison with the check less
// that; a longer one adds its own count first.  Runs without a limit have no such code.
void check_budget(Builder& b, int insns) {
    if (insns <= BLOCK_MAX_INSNS) {
        alu_mem(b.e, true, CMP, R15, RBX, F_BUDGET_END_LESS_BLOCK);
    } else {
        lea(b.e, true, RAX, R15, i32(insns));
        alu_mem(b.e, true, CMP, RAX, RBX, F_BUDGET_END);
    }
    step_if(b, CC_G, b.start_pc, 0, 0);
}

// The block's guard (see the head of this file): a failure steps the first instruction.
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
    if (b.t->limited) check_budget(b, n.insns);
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

}  // namespace virari::jit::vm32

#endif
