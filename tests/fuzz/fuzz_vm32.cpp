// Arbitrary TUQ-VM32 bytecode and data, run under an instruction budget with the fuzzing
// system-call gate (sys_stub.cpp): every fetch, operand, pop, push, load, store, block and
// system-call check meets the sanitizers, the loop's two builds (threaded and switch dispatch)
// must agree, and both must agree with a plain reference interpreter (the one-instruction step,
// tests/fuzz/step_vm32.cpp).  Where the translator is built, its run must end exactly as the
// interpreter's does too, registers included, and profiled, give the steppers' profile.
#include "tests/fuzz/fuzz_engine.h"
#include "tests/fuzz/reference.h"
#include "virari/jit/engines.h"
#include "virari/profile/run.h"
#include "virari/vm32/vm32.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    virari::fuzz::run_fuzz_guest(
        data, size, virari::TARGET_VM32, [](virari::Machine* m) { return virari::run(m); },
        [](virari::Machine* m) { return virari::run_vm32_switch(m); },
        virari::fuzz::reference_vm32);
#if VIRARI_HAS_TRANSLATOR
    virari::fuzz::run_fuzz_guest(
        data, size, virari::TARGET_VM32, [](virari::Machine* m) { return virari::run(m); },
        [](virari::Machine* m) { return virari::run_vm32_translated(m); });
    virari::fuzz::run_fuzz_limit(
        data, size, virari::TARGET_VM32,
        [](virari::Machine* m) { return virari::run_vm32_translated(m); },
        virari::run_vm32_interpreted);
    if (size % 4 == 0)  // often enough, at a quarter of the cost of every input
        virari::fuzz::run_fuzz_profile(
            data, size, virari::TARGET_VM32,
            [](virari::Machine* m) { return virari::run_vm32_translated(m); },
            virari::profile::run_vm32_profiled);
#endif
    return 0;
}
