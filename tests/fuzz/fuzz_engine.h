// A guest built straight from fuzz bytes for the engine targets, with the loader's own layout
// and argument block but heap memory of exactly mem_size bytes (see GuestMemory), run on both
// builds of the engine.
//
// Input: code_size (16 bits), entry offset from 4096 (16 bits), heap pages, stack size in
// 256-byte steps, then the code bytes and, after them, the data bytes.  The memory is small, so
// that the end of memory, the break and the stack meet the program often.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "tests/fuzz/engine_trace.h"
#include "tests/fuzz/fuzz_support.h"
#include "virari/core/limits.h"
#include "virari/core/settings.h"
#include "virari/loader/image.h"
#include "virari/loader/zre.h"
#include "virari/profile/collector.h"
#include "virari/profile/writers.h"

namespace virari::fuzz {

constexpr std::size_t GUEST_INPUT_PREFIX = 6;

// One guest built from the input and run to its end.
struct FuzzRun {
    GuestMemory memory;
    Machine m;
    int status = 0;
    EngineTrace trace;
    explicit FuzzRun(std::uint32_t mem_size) : memory(mem_size) {}
};

// Builds the guest the input describes and runs it on `run_engine`; nullptr when the input
// describes no guest.
template <typename Run>
std::unique_ptr<FuzzRun> run_guest(const std::uint8_t* data, std::size_t size, int target,
                                   Run run_engine) {
    Reader in{data, size};
    ExeHeader h{};
    h.code_size = in.u16();
    h.entry = GUEST_BASE + in.u16();
    h.heap_size = 16 + GUEST_BASE * (in.byte() % 4);
    h.stack_size = 256 * (1 + in.byte() % 16);
    const std::size_t rest = size > GUEST_INPUT_PREFIX ? size - GUEST_INPUT_PREFIX : 0;
    if (h.code_size > rest) h.code_size = std::uint32_t(rest);
    h.data_size = std::uint32_t(rest - h.code_size);

    Layout layout{};
    if (!compute_layout(h, &layout)) return nullptr;
    static char name[] = "fuzz.zre";
    char* argv[] = {name, nullptr};
    if (!argument_block_fits(layout.mem_size, 1, argv)) return nullptr;

    auto out = std::make_unique<FuzzRun>(layout.mem_size);
    std::uint8_t* mem = out->memory.bytes;
    const std::uint8_t* code = data + GUEST_INPUT_PREFIX;
    if (h.code_size) std::memcpy(mem + GUEST_BASE, code, h.code_size);
    if (h.data_size) std::memcpy(mem + layout.data_addr, code + h.code_size, h.data_size);

    Machine& m = out->m;
    std::memset(&m, 0, sizeof m);
    m.mem = mem;
    m.mem_size = layout.mem_size;
    m.brk = layout.brk;
    m.heap_limit = layout.heap_limit;
    m.pc = h.entry;
    m.name = name;
    m.target = target;
    m.sp = m.regs[13] = write_argument_block(m, 1, argv);
    trace = EngineTrace{};
    out->status = run_engine(&m);
    out->trace = trace;
    return out;
}

// The ends of two runs that must agree: status, fault, system calls, count, break, memory.
inline void compare_runs(const FuzzRun& x, const FuzzRun& y, const char* what) {
    const Machine& a = x.m;
    const Machine& b = y.m;
    const bool same_fault = x.trace.fault_kind == nullptr || y.trace.fault_kind == nullptr
                                ? x.trace.fault_kind == y.trace.fault_kind
                                : std::strcmp(x.trace.fault_kind, y.trace.fault_kind) == 0 &&
                                      x.trace.fault_at == y.trace.fault_at &&
                                      x.trace.fault_pc == y.trace.fault_pc;
    if (x.status != y.status || !same_fault || x.trace.syscalls != y.trace.syscalls ||
        a.icount != b.icount || a.brk != b.brk)
        property_failed(what);
    if (std::memcmp(a.mem + GUEST_BASE, b.mem + GUEST_BASE, a.mem_size - GUEST_BASE) != 0)
        property_failed(what);
}

// Runs the guest on `run_engine` through stop requests: every `step` instructions, before the
// instructions at `stops`, never past `cap` instructions (where the uninterrupted run ended),
// going on after each stop; after MAX_STOPS stops, in one go to the cap.  Each stop must be
// where it was asked for.  A run that ended with a fault at the cap goes on to it from there
// (a fetch that faults is not counted).
constexpr int MAX_STOPS = 64;
template <typename Run>
int run_with_stops(Machine* m, Run run_engine, std::int64_t cap, bool faulted, std::int64_t step,
                   const std::uint32_t* stops, std::uint32_t stop_count) {
    RunControl control{};
    m->control = &control;
    int status = 0;
    for (int n = 0;; ++n) {
        const bool last = n == MAX_STOPS;
        control.stops = stops;
        control.stop_count = last ? 0 : stop_count;
        control.stop_icount = last ? cap : std::min(cap, m->icount + step);
        const std::int64_t before = m->icount;
        status = run_engine(m);
        if (control.stopped == RUN_ENDED) break;
        if (control.stopped == STOPPED_COUNT && m->icount != control.stop_icount)
            property_failed("a run stopped at another count than asked");
        if (control.stopped == STOPPED_AT && (!stop_listed(control, m->pc) || m->icount == before ||
                                              m->icount >= control.stop_icount))
            property_failed("a run stopped at an address not asked for");
        if (m->icount >= cap) {
            if (faulted) {
                control.stop_count = 0;
                control.stop_icount = cap + 1;
                status = run_engine(m);
            }
            break;
        }
    }
    m->control = nullptr;
    return status;
}

// Runs the guest on both builds of an engine (threaded and switch dispatch) and, when there is
// one, on a plain reference interpreter.  Besides what the sanitizers catch, the two builds
// must end with the same machine in every register, and the reference must end alike in
// everything the machine's rules fix (compare_runs).
template <typename Run, typename RunOther>
void run_fuzz_guest(const std::uint8_t* data, std::size_t size, int target, Run run_engine,
                    RunOther run_other_build, int (*run_reference)(Machine*) = nullptr) {
    silence_standard_output();
    clock_hz = 0;  // never paced: no sleeping
    show_stats = 0;
    const std::unique_ptr<FuzzRun> first = run_guest(data, size, target, run_engine);
    if (!first) return;
    const std::unique_ptr<FuzzRun> second = run_guest(data, size, target, run_other_build);
    compare_runs(*first, *second, "the two builds end differently");
    const Machine& a = first->m;
    const Machine& b = second->m;
    if (a.pc != b.pc || a.sp != b.sp || a.fp != b.fp || a.acc != b.acc || a.cycles != b.cycles ||
        std::memcmp(a.regs, b.regs, sizeof a.regs) != 0)
        property_failed("the two builds leave different registers");
    // Stopped and resumed, by a count and at addresses taken from the input, the engine ends
    // exactly as it did in one go.
    std::uint32_t stops[3];
    for (std::uint32_t i = 0; i < 3; ++i)
        stops[i] = GUEST_BASE +
                   (target == TARGET_ZR32 ? 4u : 1u) *
                       (size > GUEST_INPUT_PREFIX + i ? data[GUEST_INPUT_PREFIX + i] % 64 : i);
    std::sort(stops, stops + 3);
    const std::int64_t step = 1 + std::int64_t(size % 37) * (size % 5 == 0 ? 100 : 1);
    const std::unique_ptr<FuzzRun> stepped = run_guest(data, size, target, [&](Machine* m) {
        return run_with_stops(m, run_engine, a.icount, first->trace.fault_kind != nullptr, step,
                              stops, 3);
    });
    compare_runs(*first, *stepped, "a run stopped and resumed ends differently");
    const Machine& s = stepped->m;
    if (a.pc != s.pc || a.sp != s.sp || a.fp != s.fp || a.acc != s.acc || a.cycles != s.cycles ||
        std::memcmp(a.regs, s.regs, sizeof a.regs) != 0)
        property_failed("a run stopped and resumed leaves different registers");
    if (run_reference) {
        const std::unique_ptr<FuzzRun> third = run_guest(data, size, target, run_reference);
        compare_runs(*first, *third, "the engine and the reference interpreter end differently");
        // ZR-32 fixes its registers and cycle count at every end, faults included.
        const Machine& c = third->m;
        if (target == TARGET_ZR32 &&
            (a.cycles != c.cycles || std::memcmp(a.regs, c.regs, sizeof a.regs) != 0))
            property_failed("the engine and the reference interpreter leave different registers");
    }
}

// Under --max-instructions at a count taken from the input (often inside the run, sometimes
// past its end): the engine under test must end exactly as the interpreter under the same limit
// does, at the same count with the same machine.  The limit's check is where a translator has
// to stop exactly, whatever its blocks were compiled to skip.
template <typename Run>
void run_fuzz_limit(const std::uint8_t* data, std::size_t size, int target, Run run_engine,
                    int (*run_interpreted)(Machine*)) {
    std::uint32_t mix = 2166136261u;
    for (std::size_t i = 0; i < size; ++i) mix = (mix ^ data[i]) * 16777619u;  // wraps
    // Below the fuzzing builds' own budget, so that the limit is what stops a long run.
    const std::int64_t limit = 1 + std::int64_t(mix % 16384u);
    max_instructions = limit;
    const auto limited = [](auto run) {
        return [run](Machine* m) {
            limits_reset();
            m->limit_icount = limit_next_check(*m, 0);
            return run(m);
        };
    };
    const std::unique_ptr<FuzzRun> reference =
        run_guest(data, size, target, limited(run_interpreted));
    const std::unique_ptr<FuzzRun> tested = run_guest(data, size, target, limited(run_engine));
    max_instructions = 0;
    limits_reset();
    if (!reference) return;
    compare_runs(*reference, *tested, "a run under an instruction limit ends differently");
    const Machine& a = reference->m;
    const Machine& b = tested->m;
    if (a.icount > limit || a.pc != b.pc || a.sp != b.sp || a.fp != b.fp || a.acc != b.acc ||
        a.cycles != b.cycles || std::memcmp(a.regs, b.regs, sizeof a.regs) != 0)
        property_failed("a run under an instruction limit leaves different registers");
}

// What a profile says, in one text: the folded stacks by instructions and by cycles, each
// function's costs by address, and the calls with their counts and inclusive costs.
inline std::string profile_text(const profile::Profile& p) {
    std::string text = profile::folded_text(p, profile::Event::INSTRUCTIONS) +
                       profile::folded_text(p, profile::Event::CYCLES);
    std::map<std::uint64_t, profile::Cost> by_address;  // function << 32 | address, wrapping
    for (const profile::CostTable::Slot& s : p.costs.slots) {
        if (s.key == profile::CostTable::EMPTY_KEY) continue;
        const profile::Frame& f = p.frames[s.key >> 32];
        profile::add(by_address[std::uint64_t{f.function} << 32 | (s.key & 0xFFFFFFFFu)], s.cost);
    }
    for (const auto& [key, c] : by_address)
        text += std::to_string(key) + ' ' + std::to_string(c.instructions) + ' ' +
                std::to_string(c.cycles) + '\n';
    for (const auto& [key, c] : p.calls)
        text += std::to_string(key.caller) + ' ' + std::to_string(key.site) + ' ' +
                std::to_string(key.callee) + ' ' + std::to_string(c.count) + ' ' +
                std::to_string(c.inclusive.instructions) + ' ' +
                std::to_string(c.inclusive.cycles) + '\n';
    return text;
}

// Profiled (--profile), the engine under test must give the profile the steppers give
// (profile/run.h), with the same totals.
template <typename Run>
void run_fuzz_profile(const std::uint8_t* data, std::size_t size, int target, Run run_engine,
                      int (*run_stepped)(Machine*)) {
    profile::Profile tested, reference;
    profile::active = &tested;
    const std::unique_ptr<FuzzRun> a = run_guest(data, size, target, run_engine);
    profile::active = &reference;
    const std::unique_ptr<FuzzRun> b = run_guest(data, size, target, run_stepped);
    profile::active = nullptr;
    if (!a) return;
    compare_runs(*b, *a, "a profiled run ends differently");
    if (tested.total.instructions != std::uint64_t(a->m.icount) ||
        tested.total.cycles != a->m.cycles || profile_text(tested) != profile_text(reference))
        property_failed("the engine's profile differs from the steppers'");
}

}  // namespace virari::fuzz
