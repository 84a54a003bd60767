// A profiled run's counting in TUQ-VM32 blocks (profile_counts.h): a counter per block, bumped
// past the guard; each CALL, CALLI and LEAVE logged, or called back for; and where a block that
// stepped an instruction stopped.
#include "virari/jit/vm32/translator.h"

#if VIRARI_HAS_TRANSLATOR

#include "virari/jit/backend.h"
#include "virari/profile/run.h"

namespace virari::jit::vm32 {

namespace {

// Called by translated code: `icount` is r15, the instruction that calls counted.
void take_over(Frame* f, u32 index) {
    profile_take_over(*f->prof, index);
    f->prof_function = profile_function(*f->prof);  // the log drained: the top's, for certain
}
u32 called(Frame* f, std::uint64_t icount, u32 target, u32 block) {
    f->prof_function = profile_call_logging(*f->prof, icount, 0, block, target);
    return target;
}
u32 returned(Frame* f, std::uint64_t icount, u32 target) {
    f->prof_function = profile_return_logging(*f->prof, icount, 0);
    return target;
}

std::uint32_t open_block(const Builder& b) {
    return std::uint32_t(b.t->f.prof->blocks.size() - 1);
}

}  // namespace

// No guest value is in a register a call clobbers here: after the guard the stack is in
// memory and the homes are not loaded yet (a counted block has none), and at a way out every
// word is written.
void profile_block_entry(Builder& b) {
    Emitter& e = b.e;
    ProfileCounts& c = *b.t->f.prof;
    const u32 index = profile_open_block(c);
    const auto counter = reinterpret_cast<std::uint64_t>(profile_counter(c, index));
    mov_imm64(e, RAX, counter);
    mov_load(e, false, RCX, RBX, F_PROF_FUNCTION);
    alu_mem(e, false, CMP, RCX, RAX, COUNTER_OWNER);
    jcc_rel32(e, CC_E);
    std::uint8_t* owned = e.at;
    mov_reg(e, true, HOST_ABI.args[0], RBX);
    mov_imm32(e, HOST_ABI.args[1], index);
    emit_helper_call(e, reinterpret_cast<const void*>(&take_over));
    mov_imm64(e, RAX, counter);
    land_here(e, owned);
    alu_mem_imm(e, true, ADD, RAX, COUNTER_RUNS, 1);
}

void profile_insn(Builder& b, const Insn& in) {
    profile_add_insn(*b.t->f.prof, in.pc, 0, false, false);
}

// The call or return logged where the callee, or the function returned to, is known here (rax:
// the target, r15 the count with the instruction counted; rcx, rdx, r8-r11 free, as the way
// that calls back clobbers them anyway); called back for otherwise, and when the log or the
// callers are full.
void profile_transfer(Builder& b, const Insn& in, bool computed) {
    Emitter& e = b.e;
    ProfileCounts& c = *b.t->f.prof;
    const bool is_call = in.op != isa::VM32_LEAVE;
    const u32 index = open_block(b);
    if (!computed) load_const(b, RAX, in.k);
    std::uint8_t* to_slow[4];
    int slow_count = 0;
    const auto slow_if = [&](Cond cc) {
        jcc_rel32(e, cc);
        to_slow[slow_count++] = e.at;
    };
    mov_imm64(e, R8, reinterpret_cast<std::uint64_t>(&c.trail));
    mov_load(e, true, RCX, R8, TRAIL_LOG_NEXT);
    alu_mem(e, true, CMP, RCX, R8, TRAIL_LOG_END);
    slow_if(CC_AE);
    mov_load(e, true, R9, R8, TRAIL_CALLERS_NEXT);
    if (is_call) {
        c.counters[index].call_site = in.pc;
        mov_imm64(e, RDX, reinterpret_cast<std::uint64_t>(profile_counter(c, index)));
        alu_mem(e, false, CMP, RAX, RDX, COUNTER_CALL_TARGET);
        slow_if(CC_NE);
        mov_load(e, false, R10, RDX, COUNTER_CALLEE);
        alu_imm(e, false, CMP, R10, NO_OWNER);
        slow_if(CC_E);
        alu_mem(e, true, CMP, R9, R8, TRAIL_CALLERS_END);
        slow_if(CC_AE);
        mov_load(e, false, R11, RBX, F_PROF_FUNCTION);
        mov_store(e, false, R9, 0, R11);
        lea(e, true, R9, R9, 4);
        mov_mem_imm32(e, RCX, EVENT_BLOCK, index);
        mov_store(e, false, RCX, EVENT_TARGET, RAX);
    } else {
        alu_mem(e, true, CMP, R9, R8, TRAIL_CALLERS_BASE);
        slow_if(CC_BE);
        lea(e, true, R9, R9, -4);
        mov_load(e, false, R10, R9, 0);
        mov_mem_imm32(e, RCX, EVENT_BLOCK, RETURN_EVENT);
    }
    mov_store(e, false, RBX, F_PROF_FUNCTION, R10);
    mov_store(e, true, R8, TRAIL_CALLERS_NEXT, R9);
    mov_store(e, true, RCX, EVENT_ICOUNT, R15);
    lea(e, true, RCX, RCX, std::int32_t(sizeof(ProfileEvent)));
    mov_store(e, true, R8, TRAIL_LOG_NEXT, RCX);
    jmp_rel32(e);
    std::uint8_t* logged = e.at;
    for (int i = 0; i < slow_count; ++i) land_here(e, to_slow[i]);
    mov_reg(e, false, HOST_ABI.args[2], RAX);
    if (is_call) mov_imm32(e, HOST_ABI.args[3], index);
    mov_reg(e, true, HOST_ABI.args[1], R15);
    mov_reg(e, true, HOST_ABI.args[0], RBX);
    emit_helper_call(e, is_call ? reinterpret_cast<const void*>(&called)
                                : reinterpret_cast<const void*>(&returned));
    land_here(e, logged);
}

void profile_early_exit(Builder& b, u32 ran) {
    mov_mem_imm32(b.e, RBX, F_PROF_BLOCK, open_block(b));
    mov_mem_imm32(b.e, RBX, F_PROF_RAN, ran);
}

void profile_after_exit(Translator& t) {
    Frame& f = t.f;
    profile_drain(*f.prof);
    if (f.prof_block == NO_BLOCK) return;
    profile_left_early(*f.prof, f.prof_block, f.prof_ran, 0);
    f.prof_block = NO_BLOCK;
}

Vm32Stepped profile_step(Translator& t, const Vm32WriteHook& hook, int& status) {
    ProfileCounts& c = *t.f.prof;
    Vm32Registers& r = t.f.regs;
    profile_drain(c);
    profile_forget_callers(c);  // the step may call, return or run a child
    profile_sync(c, std::uint64_t(r.icount), 0);
    const Vm32Stepped stepped = profile::step_vm32_counted(*c.p, *t.m, r, hook, status);
    // Counted by the step: the machine's record holds the end's count.
    c.synced_icount = std::uint64_t(stepped == Vm32Stepped::END ? t.m->icount : r.icount);
    profile_fit_frames(*c.p);  // a call or a child's run may have added frames
    return stepped;
}

}  // namespace virari::jit::vm32

#endif
