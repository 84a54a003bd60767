// Arbitrary ZR-32 code and data, run under an instruction budget with the fuzzing system-call
// gate (sys_stub.cpp): every fetch, load, store, stack, block and system-call check meets the
// sanitizers, the loop's two builds (threaded and switch dispatch) must agree, and both must
// agree with a plain reference interpreter (reference_zr32.cpp).  Where the translator is
// built, its run must end exactly as the interpreter's does too, and profiled, give the
// steppers' profile.
#include "tests/fuzz/fuzz_engine.h"
#include "tests/fuzz/reference.h"
#include "virari/jit/engines.h"
#include "virari/profile/run.h"
#include "virari/zr32/zr32.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    virari::fuzz::run_fuzz_guest(
        data, size, virari::TARGET_ZR32, [](virari::Machine* m) { return virari::run_zr32(m); },
        [](virari::Machine* m) { return virari::run_zr32_switch(m); },
        virari::fuzz::reference_zr32);
#if VIRARI_HAS_TRANSLATOR
    virari::fuzz::run_fuzz_guest(
        data, size, virari::TARGET_ZR32, [](virari::Machine* m) { return virari::run_zr32(m); },
        [](virari::Machine* m) { return virari::run_zr32_translated(m); });
    virari::fuzz::run_fuzz_limit(
        data, size, virari::TARGET_ZR32,
        [](virari::Machine* m) { return virari::run_zr32_translated(m); },
        virari::run_zr32_interpreted);
    if (size % 4 == 0)  // often enough, at a quarter of the cost of every input
        virari::fuzz::run_fuzz_profile(
            data, size, virari::TARGET_ZR32,
            [](virari::Machine* m) { return virari::run_zr32_translated(m); },
            virari::profile::run_zr32_profiled);
#endif
    return 0;
}
