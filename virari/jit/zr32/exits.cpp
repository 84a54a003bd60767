// The ways out of a block: to another block (linked, or looked up in the entry table), and
// back to the run loop through stubs placed after the block's body (a fault, a store into
// translated code, a link to make, an instruction to step); and the routines every block
// shares, the way in from C++ and the way back out.
#include "virari/jit/engines.h"

#if VIRARI_HAS_TRANSLATOR

#include "virari/jit/backend.h"
#include "virari/jit/zr32/translator.h"

namespace virari::jit::zr32 {

namespace {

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

// Called by translated code after a store below the end of translated code.
u32 wrote_code(Frame* f, u32 a, u32 n) {
    return note_write(*f->owner, a, n) ? 1u : 0u;
}

// frame[disp] = a guest-derived value, never written into host code as itself (uses eax).
void store_guest_value(BlockBuilder& b, std::int32_t disp, u32 value) {
    load_guest_const(b, RAX, value);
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

void emit_fault_stub(BlockBuilder& b, const Stub& s) {
    Emitter& e = b.e;
    add_counts(e, s.icount_add, s.cycles_add);
    if (b.t.f.prof) profile_early_exit(b, s.icount_add, s.cycles_add);
    if (s.at_from_eax)
        mov_store(e, false, RBX, F_FAULT_AT, RAX);
    else
        store_guest_value(b, F_FAULT_AT, s.value);
    mov_mem_imm32(e, RBX, F_FAULT_KIND, s.fault_kind);
    store_guest_value(b, F_PC, s.pc);
    mov_mem_imm32(e, RBX, F_EXIT, EXIT_FAULT);
}

// wrote_code(frame, esi + GUEST_BASE, bytes), keeping eax and edi for the way back to the
// block when no translated code was hit.
void emit_wrote_stub(BlockBuilder& b, const Stub& s) {
    Emitter& e = b.e;
    mov_store(e, false, RBX, F_SCRATCH, RAX);
    mov_store(e, false, RBX, F_SCRATCH + 4, RDI);
    spill_caller_saved(b, true);
    lea(e, false, HOST_ABI.args[1], RSI, std::int32_t(GUEST_BASE));
    mov_reg(e, true, HOST_ABI.args[0], RBX);
    mov_imm32(e, HOST_ABI.args[2], s.bytes);
    // Fresh shadow space below the call pairs, which the Windows convention would let the
    // helper overwrite.
    if (HOST_CALL_PAIRS) alu_imm(e, true, SUB, RSP, 32);
    emit_helper_call(e, reinterpret_cast<const void*>(&wrote_code));
    if (HOST_CALL_PAIRS) alu_imm(e, true, ADD, RSP, 32);
    test_reg(e, false, RAX, RAX);
    spill_caller_saved(b, false);
    mov_load(e, false, RAX, RBX, F_SCRATCH);
    mov_load(e, false, RDI, RBX, F_SCRATCH + 4);
    jcc_to(e, CC_E, s.resume);
    add_counts(e, s.icount_add, s.cycles_add);
    if (b.t.f.prof) profile_early_exit(b, s.icount_add, s.cycles_add);
    if (s.pc_from_edi)
        mov_store(e, false, RBX, F_PC, RDI);
    else
        store_guest_value(b, F_PC, s.value);
    mov_mem_imm32(e, RBX, F_EXIT, EXIT_WROTE_CODE);
}

void emit_link_stub(BlockBuilder& b, const Stub& s) {
    Emitter& e = b.e;
    store_guest_value(b, F_PC, s.value);
    mov_imm64(e, RAX, reinterpret_cast<std::uint64_t>(s.from));
    mov_store(e, true, RBX, F_LINK, RAX);
    mov_mem_imm32(e, RBX, F_EXIT, EXIT_LINK);
}

}  // namespace

void add_counts(Emitter& e, u32 n, u32 c) {
    if (n | c) alu_imm(e, true, ADD, R14, packed(n, c));
}

// jcc to a fault stub: instruction `in` faults with kind at eax (or at `at`).
void fault_if(BlockBuilder& b, Cond cc, u32 kind, const Insn& in, bool at_from_eax, u32 at) {
    jcc_rel32(b.e, cc);
    Stub& s = new_stub(b, Stub::FAULT);
    s.fault_kind = kind;
    s.at_from_eax = at_from_eax;
    s.value = at;
    s.pc = in.pc;
    s.icount_add = in.n_before + 1;
    s.cycles_add = in.c_before;
}

// The bounds check of an n-byte access at eax: esi = eax - GUEST_BASE, a fault when past the
// limit (the check of the interpreter, with the same kind, address and pc).
void check_access(BlockBuilder& b, const Insn& in, u32 n) {
    if (b.unchecked) return;  // the loop's setup proved the access
    lea(b.e, false, RSI, RAX, -std::int32_t(GUEST_BASE));
    alu_imm(b.e, false, CMP, RSI, b.t.limit[n]);
    fault_if(b, CC_A, FK_SEGV, in, true);
}

// After a store of n bytes at esi + GUEST_BASE: below the end of translated code, ask.
// A hit ends the block with the instruction complete and the pc at `new_pc` (or edi).
void check_code_write(BlockBuilder& b, const Insn& in, u32 n, bool pc_from_edi, u32 new_pc) {
    if (b.unchecked) return;  // the loop's setup proved the store lies above translated code
    alu_mem(b.e, false, CMP, RSI, RBX, F_CODE_SPAN);
    jcc_rel32(b.e, CC_B);
    Stub& s = new_stub(b, Stub::WROTE);
    s.resume = b.e.at;
    s.bytes = n;
    s.pc_from_edi = pc_from_edi;
    s.value = new_pc;
    s.icount_add = in.n_before + 1;
    s.cycles_add = in.c_before + cost_of(in);
}

namespace {

// The host code (writable view) a jump to fixed guest address `target` can go straight to: the
// block's own start, or a block in the entry table; null for one not translated yet.
const std::uint8_t* known_entry(const BlockBuilder& b, u32 target) {
    if (target == b.start_pc) return b.loop_head ? b.loop_head : b.entry;
    const u32 index = window_index(target);
    if (index >= b.t.window_words || !b.t.index.entries[index]) return nullptr;
    return writable_view(b.t.code, b.t.index.entries[index]);
}

}  // namespace

// Leaves the block for the fixed guest address `target` with the counts added: a jump linked
// to the target's code once there is some.
void exit_to(BlockBuilder& b, u32 target, u32 n, u32 c) {
    if (target == b.start_pc) b.loops = true;
    add_counts(b.e, n, c);
    if (const std::uint8_t* known = known_entry(b, target)) {
        jmp_to(b.e, known);
        return;
    }
    jmp_rel32(b.e);
    Stub& s = new_stub(b, Stub::LINK);
    s.value = target;
}

// Leaves the block for the fixed guest address `target` when `cc` holds, the caller having
// added the taken way's counts before its compare (so that the compare and the jump stay side
// by side, which the host runs as one): taken, the branch is one host jump, straight to the
// target's code once there is some, and a loop closed by a conditional branch back to its
// start runs with one taken jump a turn.
void exit_to_if(BlockBuilder& b, Cond cc, u32 target) {
    if (target == b.start_pc) b.loops = true;
    if (const std::uint8_t* known = known_entry(b, target)) {
        jcc_to(b.e, cc, known);
        return;
    }
    jcc_rel32(b.e, cc);
    Stub& s = new_stub(b, Stub::LINK);
    s.value = target;
}

// A host call to the block at the fixed guest address `target` (linked once it is translated).
void call_to(BlockBuilder& b, u32 target) {
    call_rel32(b.e);
    if (const std::uint8_t* known = known_entry(b, target)) {
        if (!b.e.full) patch_rel32(b.e.at, known);
        return;
    }
    Stub& s = new_stub(b, Stub::LINK);
    s.value = target;
}

// A return to the guest address in eax, the counts added: a host `ret` when the pair on top of
// the host stack holds that address, else through the entry table.
void return_computed(BlockBuilder& b, u32 n, u32 c) {
    Emitter& e = b.e;
    if (!HOST_CALL_PAIRS) {
        exit_computed(b, n, c);
        return;
    }
    add_counts(e, n, c);
    alu_mem(e, true, CMP, RAX, RSP, 8);
    jcc_rel32(e, CC_NE);
    std::uint8_t* to_lookup = e.at;
    ret(e);
    land_here(e, to_lookup);
    exit_computed(b, 0, 0);
}

// Leaves the block for the fixed guest address `target` when `cc` holds, the counts of that way
// (n, c) added out of line, so that the way on through the block pays one host branch.
void exit_out_if(BlockBuilder& b, Cond cc, u32 target, u32 n, u32 c) {
    jcc_rel32(b.e, cc);
    Stub& s = new_stub(b, Stub::EXIT);
    s.value = target;
    s.icount_add = n;
    s.cycles_add = c;
}

// Leaves the block for the guest address in eax, through the entry table.
void exit_computed(BlockBuilder& b, u32 n, u32 c) {
    Emitter& e = b.e;
    add_counts(e, n, c);
    mov_reg(e, false, RCX, RAX);
    lea(e, false, RCX, RCX, -std::int32_t(GUEST_BASE));
    ror_imm(e, false, RCX, 2);  // window_index()
    alu_imm(e, false, CMP, RCX, b.t.window_words);
    jcc_to(e, CC_AE, b.t.lookup_miss);
    mov_load(e, true, RDX, RBX, F_ENTRIES);
    load_indexed(e, true, RDX, RDX, RCX, 8);
    test_reg(e, true, RDX, RDX);
    jcc_to(e, CC_E, b.t.lookup_miss);
    jmp_reg(e, RDX);
}

// The stubs' code: each records its exit and leaves through exit_code.
void emit_stubs(BlockBuilder& b) {
    for (int i = 0; i < b.stub_count; ++i) {
        const Stub& s = b.stubs[i];
        land_here(b.e, s.from);
        if (s.kind == Stub::EXIT) {  // on to another block, linked as any jump is
            const u32 target = s.value;
            exit_to(b, target, s.icount_add, s.cycles_add);
            continue;
        }
        switch (s.kind) {
            case Stub::FAULT: emit_fault_stub(b, s); break;
            case Stub::WROTE: emit_wrote_stub(b, s); break;
            case Stub::LINK: emit_link_stub(b, s); break;
            case Stub::EXIT: break;
        }
        jmp_to(b.e, b.t.exit_code);
    }
}

// The code of a pc whose instruction is stepped (always, or when pacing is due).
void emit_step_exit(BlockBuilder& b, u32 pc) {
    store_guest_value(b, F_PC, pc);
    mov_mem_imm32(b.e, RBX, F_EXIT, EXIT_STEP);
    jmp_to(b.e, b.t.exit_code);
}

namespace {

// enter(frame, code): saves what the host keeps, loads the fixed registers, jumps to the code.
void emit_enter_routine(const Translator& t, Emitter& e) {
    emit_entry_prologue(e);
    if (HOST_CALL_PAIRS) {
        mov_store(e, true, RBX, F_HOST_TOP, RSP);
        lea(e, true, RCX, RSP, -std::int32_t(16 * HOST_CALL_DEPTH));
        mov_store(e, true, RBX, F_HOST_FLOOR, RCX);
        mov_imm64(e, RCX, NO_RETURN);
        push_reg(e, RCX);
        push_reg(e, RCX);
    }
    mov_load(e, true, R12, RBX, F_MEM);
    alu_reg(e, false, XOR, R14, R14);
    for (unsigned g = 1; g < 16; ++g)
        if (t.host_reg[g] != IN_FRAME) mov_load(e, false, t.host_reg[g], RBX, reg_at(g));
    jmp_reg(e, RAX);
}

// Stores the guest registers held in host registers, adds r14's two counts to the frame's
// counters and returns to the caller of enter.
void emit_exit_routine(const Translator& t, Emitter& e) {
    if (HOST_CALL_PAIRS) mov_load(e, true, RSP, RBX, F_HOST_TOP);  // the call pairs dropped
    for (unsigned g = 1; g < 16; ++g)
        if (t.host_reg[g] != IN_FRAME) mov_store(e, false, RBX, reg_at(g), t.host_reg[g]);
    mov_reg(e, true, RAX, R14);
    shift_imm64(e, SHR, RAX, CYCLE_SHIFT);
    add_to_mem(e, true, RBX, F_CYCLES, RAX);
    alu_imm(e, false, AND, R14, (1u << CYCLE_SHIFT) - 1);
    add_to_mem(e, true, RBX, F_ICOUNT, R14);
    emit_exit_epilogue(e);
}

}  // namespace

// The routines every block shares, at the start of the cache: the way in from C++, the way
// back out, and where a computed target missing from the entry table goes.
bool emit_shared(Translator& t) {
    Emitter e = code_cache_begin_shared(t.code);
    t.enter = reinterpret_cast<void (*)(Frame*, const void*)>(executable_view(t.code, e.at));
    emit_enter_routine(t, e);
    t.exit_code = e.at;
    emit_exit_routine(t, e);
    t.lookup_miss = e.at;
    emit_exit_at_pc(e, RAX, F_PC, F_EXIT, EXIT_LOOKUP, t.exit_code);
    return code_cache_end_shared(t.code, e);
}

}  // namespace virari::jit::zr32

#endif
