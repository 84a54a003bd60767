// A profiled run's counting in ZR-32 blocks (profile_counts.h): a counter per block, bumped
// past the pacing question; the closing branch's fall-throughs; a call back at each CALL, RET
// and LEAVE; and where a block that leaves early stopped.
#include "virari/jit/engines.h"

#if VIRARI_HAS_TRANSLATOR

#include "virari/isa/zr32_isa.h"
#include "virari/jit/backend.h"
#include "virari/jit/zr32/translator.h"
#include "virari/profile/run.h"

namespace virari::jit::zr32 {

namespace {

std::uint64_t icount_at(const Frame* f, std::uint64_t counts) {
    return std::uint64_t(f->cpu.icount) + (counts & ((1u << CYCLE_SHIFT) - 1));
}
std::uint64_t cycles_at(const Frame* f, std::uint64_t counts) {
    return f->cpu.cycles + (counts >> CYCLE_SHIFT);
}

// Called by translated code: `counts` is r14 with the instruction that calls counted.
void take_over(Frame* f, u32 index) {
    profile_take_over(*f->prof, index);
}
u32 called(Frame* f, std::uint64_t counts, u32 target, u32 site) {
    f->prof_function =
        profile_call(*f->prof, icount_at(f, counts), cycles_at(f, counts), site, target);
    return target;
}
u32 returned(Frame* f, std::uint64_t counts, u32 target) {
    f->prof_function = profile_return(*f->prof, icount_at(f, counts), cycles_at(f, counts));
    return target;
}

// Stores (or reloads) the guest registers held in host registers a call clobbers.
void keep_across_call(BlockBuilder& b, bool store) {
    for (unsigned g = 1; g < 16; ++g) {
        const std::uint8_t h = b.t.host_reg[g];
        if (h == IN_FRAME || is_callee_saved(HOST_ABI, h)) continue;
        if (store)
            mov_store(b.e, false, RBX, reg_at(g), h);
        else
            mov_load(b.e, false, h, RBX, reg_at(g));
    }
}

std::uint32_t open_block(const BlockBuilder& b) {
    return std::uint32_t(b.t.f.prof->blocks.size() - 1);
}

std::uint64_t counter_address(const BlockBuilder& b) {
    return reinterpret_cast<std::uint64_t>(profile_counter(*b.t.f.prof, open_block(b)));
}

}  // namespace

void profile_block_entry(BlockBuilder& b) {
    Emitter& e = b.e;
    const u32 index = profile_open_block(*b.t.f.prof);
    const std::uint64_t counter = counter_address(b);
    // rax, rcx: free at a block's start.
    mov_imm64(e, RAX, counter);
    mov_load(e, false, RCX, RBX, F_PROF_FUNCTION);
    alu_mem(e, false, CMP, RCX, RAX, COUNTER_OWNER);
    jcc_rel32(e, CC_E);
    std::uint8_t* owned = e.at;
    keep_across_call(b, true);
    mov_reg(e, true, HOST_ABI.args[0], RBX);
    mov_imm32(e, HOST_ABI.args[1], index);
    emit_helper_call(e, reinterpret_cast<const void*>(&take_over));
    keep_across_call(b, false);
    mov_imm64(e, RAX, counter);
    land_here(e, owned);
    alu_mem_imm(e, true, ADD, RAX, COUNTER_RUNS, 1);
}

void profile_insn(BlockBuilder& b, const Insn& in) {
    const bool branch = in.op == isa::ZR32_BR;
    const bool always = branch && in.rd == isa::COND_BRA;
    profile_add_insn(*b.t.f.prof, in.pc, cost_of(in) + (always ? 1 : 0), in.op == isa::ZR32_CALL,
                     branch && !always);
}

void profile_not_taken(BlockBuilder& b) {
    mov_imm64(b.e, RAX, counter_address(b));
    alu_mem_imm(b.e, true, ADD, RAX, COUNTER_NOT_TAKEN, 1);
}

void profile_skip_taken(BlockBuilder& b, u32 skipped) {
    // rax: free once the branch is decided.
    mov_imm64(b.e, RAX, reinterpret_cast<std::uint64_t>(profile_add_skip(*b.t.f.prof, skipped)));
    alu_mem_imm(b.e, true, ADD, RAX, 0, 1);
}

void profile_select_taken(BlockBuilder& b, Cond taken) {
    // rdx and rax: free after the selection's moves; the flags still hold its comparison.
    setcc(b.e, taken, RDX);
    movzx_byte(b.e, RDX, RDX);
    mov_imm64(b.e, RAX, reinterpret_cast<std::uint64_t>(profile_add_skip(*b.t.f.prof, 1)));
    add_to_mem(b.e, true, RAX, 0, RDX);
}

void profile_transfer(BlockBuilder& b, const Insn& in, bool computed, u32 n, u32 c) {
    Emitter& e = b.e;
    const bool is_call = in.op == isa::ZR32_CALL;
    keep_across_call(b, true);
    // The target first: eax, or a guest constant; none of the arguments is rax or r14.
    if (computed)
        mov_reg(e, false, HOST_ABI.args[2], RAX);
    else
        load_guest_const(b, HOST_ABI.args[2], in.imm);
    if (is_call) load_guest_const(b, HOST_ABI.args[3], in.pc);
    lea(e, true, HOST_ABI.args[1], R14, std::int32_t(packed(n, c)));
    mov_reg(e, true, HOST_ABI.args[0], RBX);
    emit_helper_call(e, is_call ? reinterpret_cast<const void*>(&called)
                                : reinterpret_cast<const void*>(&returned));
    keep_across_call(b, false);  // eax: the target again
}

void profile_early_exit(BlockBuilder& b, u32 ran, u32 cycles) {
    mov_mem_imm32(b.e, RBX, F_PROF_BLOCK, open_block(b));
    mov_mem_imm32(b.e, RBX, F_PROF_RAN, ran);
    mov_mem_imm32(b.e, RBX, F_PROF_CYCLES, cycles);
}

void profile_after_exit(Translator& t) {
    Frame& f = t.f;
    if (f.prof_block == NO_BLOCK) return;
    ProfileCounts& c = *f.prof;
    profile_left_early(c, f.prof_block, f.prof_ran, f.prof_cycles);
    // A CALL whose push hit translated code completed: its frame goes on the stack.
    std::uint32_t site = 0;
    if (f.exit == EXIT_WROTE_CODE && profile_call_site(c, f.prof_block, f.prof_ran, site))
        profile_call(c, std::uint64_t(f.cpu.icount), f.cpu.cycles, site, f.cpu.pc);
    f.prof_block = NO_BLOCK;
}

Zr32Stepped profile_step(Translator& t, const Zr32WriteHook& hook, int& status) {
    ProfileCounts& c = *t.f.prof;
    Zr32State& s = t.f.cpu;
    profile_sync(c, std::uint64_t(s.icount), s.cycles);
    const Zr32Stepped stepped = profile::step_zr32_counted(*c.p, *t.m, s, t.pacing, hook, status);
    // Counted by the step: the machine's record holds the end's counts.
    const bool ended = stepped == Zr32Stepped::END;
    c.synced_icount = std::uint64_t(ended ? t.m->icount : s.icount);
    c.synced_cycles = ended ? t.m->cycles : s.cycles;
    profile_fit_frames(*c.p);  // a call or a child's run may have added frames
    return stepped;
}

}  // namespace virari::jit::zr32

#endif
