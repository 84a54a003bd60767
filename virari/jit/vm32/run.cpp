// The run: translated blocks entered where they can run, the stepper everywhere else, and the
// records that last from one run to the next (the code cache, the block index).  A write the
// stepper makes into bytes a block was made from, a system call's included, throws every block
// away before the next instruction runs.
#include "virari/jit/vm32/translator.h"

#if VIRARI_HAS_TRANSLATOR

#include <algorithm>
#include <cstring>

#include "virari/core/limits.h"
#include "virari/jit/run_frame.h"
#include "virari/profile/run.h"
#include "virari/vm32/vm32.h"

namespace virari {

namespace jit::vm32 {

void refresh_low_bound(Translator& t) {
    t.f.low_bound =
        std::max({std::uint64_t{t.m->brk}, std::uint64_t{GUEST_BASE}, std::uint64_t{t.f.code_end}});
}

void flush(Translator& t) {
    if (t.f.prof) profile_retire(*t.f.prof);
    forget_blocks(t);
    t.const_count = 0;
    t.f.code_end = 0;
    refresh_low_bound(t);
}

namespace {

// The stepper's hook: bytes it wrote, and system calls it made.
void stepper_wrote(void* context, u32 addr, std::uint64_t bytes) {
    Translator& t = *static_cast<Translator*>(context);
    // Most writes (pushes) land above all translated code: no look-up for them.
    if (addr < t.index.code_end && block_index_written(t.index, addr, bytes))
        t.flush_pending = true;
}

void stepper_called(void* context) {
    Translator& t = *static_cast<Translator*>(context);
    refresh_low_bound(t);  // the break may have moved
}

Vm32Stepped step(Translator& t, const Vm32WriteHook& hook, int& status) {
    if (t.f.prof) return profile_step(t, hook, status);
    return vm32_step(*t.m, t.f.regs, hook, status);
}

}  // namespace

void release(Translator* t) {
    free_translator(t);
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
    f.regs = vm32_registers(*m);
    f.prof = profile_begin(*m);
    refresh_low_bound(t);
    t.flush_pending = false;
    t.ready = false;
    t.limited = limits_active();
}

bool prepare_code(Translator& t) {
    if (!t.index.entries) {
        if (!block_index_make(t.index, WINDOW_MAX, 0, MAX_BLOCKS) ||
            !code_cache_map(t.code, CACHE_BYTES) || !emit_shared(t))
            return false;
    }
    t.f.entries = t.index.entries;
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
    const Vm32WriteHook hook{stepper_wrote, stepper_called, &t};
    int status = 0;
    for (;;) {
        bool block_fits = true;
        if (t.limited) {
            Machine& m = *t.m;
            // Near the check, look: the end of a time slice may be looked at early (the next
            // check then moves on); up to the budget's end, whole blocks give way to steps.
            if (f.regs.icount + BLOCK_MAX_INSNS > m.limit_icount &&
                limit_reached(m, f.regs.icount)) {
                vm32_write_back(m, f.regs);
                status = LIMIT_STATUS;
                break;
            }
            f.budget_end = m.limit_icount;
            f.budget_end_less_block = m.limit_icount - BLOCK_MAX_INSNS;
            // Stepped there: a block would not run, and starting blocks at every instruction
            // stepped through would fill the cache with fragments.
            block_fits = f.regs.icount <= f.budget_end_less_block;
        }
        if (t.flush_pending) flush(t);
        const u32 at = f.regs.pc - GUEST_BASE;
        void* entry =
            block_entry(t, at < t.window && f.regs.icount >= WARM_UP && block_fits, at, f.regs.pc);
        if (!entry) {
            if (step(t, hook, status) == Vm32Stepped::END) break;
            continue;
        }
        if (f.prof) profile_frame_enter(f);
        t.enter(&f, entry);
        if (f.prof) profile_after_exit(t);
        if (f.exit != EXIT_STEP) continue;
        // A block that stopped at the limit's check leaves the check to the loop's head.
        if (t.limited && f.regs.icount >= t.m->limit_icount) continue;
        if (step(t, hook, status) == Vm32Stepped::END) break;
    }
    if (f.prof) {
        profile_end(f.prof, std::uint64_t(t.m->icount), 0);
        f.prof = nullptr;
    }
    return status;
}

}  // namespace jit::vm32

int run_vm32_translated(Machine* m) {
    return jit::run_translated<jit::vm32::Translator>(
        m, profile::active ? profile::run_vm32_profiled : run_vm32_interpreted);
}

}  // namespace virari

#endif
