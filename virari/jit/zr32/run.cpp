// The ZR-32 translator's run: translated blocks where there are, the stepper (step.h) where not,
// and the guest writes that throw translations away.  The run frame (run_frame.h) keeps the
// record between runs and finds each block's entry.
#include "virari/jit/engines.h"

#if VIRARI_HAS_TRANSLATOR

#include <algorithm>

#include "virari/core/fault.h"
#include "virari/core/limits.h"
#include "virari/jit/run_frame.h"
#include "virari/jit/zr32/translator.h"
#include "virari/profile/run.h"
#include "virari/zr32/zr32.h"

namespace virari {

int run_zr32_translated(Machine* m) {
    return jit::run_translated<jit::zr32::Translator>(
        m, profile::active ? profile::run_zr32_profiled : run_zr32_interpreted);
}

namespace jit::zr32 {

namespace {

const char* fault_text(u32 kind) {
    switch (kind) {
        case FK_SEGV: return FAULT_SEGV;
        case FK_STACK: return FAULT_STACK;
        case FK_ILLEGAL: return FAULT_ILLEGAL;
        default: return FAULT_DIVIDE_ZR32;
    }
}

// The stepper's reports, looked up in the block index: a write, and after a system call the
// guest bytes the call lists as written (Machine::call_writes): a call costs the same however
// much code is translated.
void stepped_write(void* context, u32 a, std::uint64_t n) {
    note_write(*static_cast<Translator*>(context), a, n);
}
void stepped_call(void* context) {
    Translator& t = *static_cast<Translator*>(context);
    const CallWrites& written = t.m->call_writes;
    for (u32 i = 0; i < written.count; ++i)
        note_write(t, written.spans[i].addr, written.spans[i].len);
}

void write_back(Translator& t) {
    zr32_write_back(*t.m, t.f.cpu);
}

Zr32Stepped step(Translator& t, const Zr32WriteHook& hook, int& status) {
    if (t.f.prof) return profile_step(t, hook, status);
    return zr32_step(*t.m, t.f.cpu, t.pacing, hook, status);
}

// More than any block can cost: 64 instructions of at most 2 + 11 cycles, and a taken branch.
constexpr std::uint64_t BLOCK_COST_BOUND = 1024;

// The cycles translated code may run before the loop must look again: up to the pacing check,
// and under a limit no further than the limit's next check.  Every instruction costs a cycle at
// least, so the instructions stay within that room too: translated code never reaches the
// check, and the stepper takes the last instructions up to it one at a time.  A pacing check
// left due by a system call (made after the instruction that follows it) leaves no room.
std::uint64_t room(const Translator& t, bool limited) {
    const std::uint64_t cycles = t.f.cpu.cycles, next = t.pacing.next_check;
    const std::uint64_t to_pace = cycles < next ? next - cycles : 0;
    if (!limited) return to_pace;
    const std::int64_t to_limit = t.m->limit_icount - t.f.cpu.icount;
    return to_limit <= 0 ? 0 : std::min(to_pace, std::uint64_t(to_limit));
}

}  // namespace

// Whether guest bytes [a, a + n) (inside memory) overlap translated code; if so the translation
// is thrown away before the next instruction runs.
bool note_write(Translator& t, u32 a, std::uint64_t n) {
    if (!block_index_written(t.index, a, n)) return false;
    t.flush_pending = true;
    return true;
}

void flush(Translator& t) {
    if (t.f.prof) profile_retire(*t.f.prof);
    forget_blocks(t);
    t.f.code_span = 0;
}

void release(Translator* t) {
    free_translator(t);
}

// Prepares a translator (empty: no block, nothing in the entry table) for the guest in m.
void start_run(Translator& t, Machine* m) {
    t.m = m;
    t.mem_size = m->mem_size;
    t.window_words = std::min(t.mem_size - GUEST_BASE, WINDOW_MAX) / 4;
    for (u32 n = 1; n <= 8; ++n) t.limit[n] = t.mem_size - GUEST_BASE - n;
    Frame& f = t.f;
    f = Frame{};
    f.cpu = zr32_state(*m);
    f.mem = m->mem;
    f.owner = &t;
    f.prof = profile_begin(*m);
    t.flush_pending = false;
    t.ready = false;
}

// The code space, made when the run first translates: the tables and the cache (once per
// translator), the run's choice of registers and the routines that load and store them.
// False when the host refuses it; the run is then stepped to its end.
bool prepare_code(Translator& t) {
    if (!t.index.entries) {
        // One unit a guest word (unit_shift 2), one piece a block.
        if (!block_index_make(t.index, WINDOW_MAX / 4, 2, MAX_BLOCKS)) return false;
        if (!code_cache_map(t.code, CACHE_BYTES)) return false;
    }
    choose_registers(t);
    if (!emit_shared(t)) return false;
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

// The loop: translated blocks where there are, one instruction at a time where not.
int run_blocks(Translator& t) {
    Machine* m = t.m;
    Frame& f = t.f;
    t.pacing = pace_start();
    const Zr32WriteHook hook{stepped_write, stepped_call, &t};
    int status = 0;
    const bool limited = limits_active();
    for (;;) {
        // Near the limit's check, look: the end of a time slice may be looked at early (the
        // next check then moves on); up to the budget's end the stepper takes the rest.
        if (limited && f.cpu.icount + std::int64_t{BLOCK_COST_BOUND} >= m->limit_icount &&
            limit_reached(*m, f.cpu.icount)) {
            status = LIMIT_STATUS;
            break;
        }
        if (t.flush_pending) flush(t);
        const u32 pc = f.cpu.pc;
        if (pc & 3u) {
            write_back(t);
            status = report_fault(*m, FAULT_MISALIGNED, pc, pc);
            break;
        }
        // Near a pacing or a limit's check, step: a block would not run, and starting blocks at
        // every instruction stepped through would fill the cache with fragments.
        const u32 index = window_index(pc);
        const std::uint64_t cycles_free = room(t, limited);
        const bool translatable =
            index < t.window_words && cycles_free > BLOCK_COST_BOUND && f.cpu.icount >= WARM_UP;
        void* entry = block_entry(t, translatable, index, pc);
        if (!entry) {
            if (step(t, hook, status) == Zr32Stepped::END) break;
            continue;
        }
        f.pace_at = cycles_free << CYCLE_SHIFT;  // above 1024
        if (f.prof) profile_frame_enter(f);
        t.enter(&f, entry);
        if (f.prof) profile_after_exit(t);
        if (f.exit == EXIT_STEP) {
            // Translated code stops short of the limit's check; should it ever reach it, the
            // check at the loop's head comes first.
            if (limited && f.cpu.icount >= m->limit_icount) continue;
            if (step(t, hook, status) == Zr32Stepped::END) break;
        } else if (f.exit == EXIT_FAULT) {
            write_back(t);
            status = report_fault(*m, fault_text(f.fault_kind), f.fault_at, f.cpu.pc);
            break;
        }
    }
    write_back(t);
    if (f.prof) {
        profile_end(f.prof, std::uint64_t(m->icount), m->cycles);
        f.prof = nullptr;
    }
    return status;
}

}  // namespace jit::zr32

}  // namespace virari

#endif
