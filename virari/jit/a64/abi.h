// The host's calling convention on 64-bit ARM, as translated code meets it: once when C++ enters
// it (the entry routine), and where it calls a C++ helper.  Described here and nowhere else in
// the translators, in the x86 register names the front ends use (emitter.h maps them).
//
// AAPCS64 (Linux): the first arguments in x0..x7, the result in x0; a callee keeps x19..x28, the
// frame pointer x29 and sp, and may change everything else, x16 and x17 included (a call through
// a veneer may use them); sp stays 16-aligned at every access and call, and a caller reserves no
// space for its callee.  Windows on ARM differs only where translated code does not go: x18 holds
// the thread's own record there and must never change (translated code never touches x18 on any
// host), and there is no shadow space either (shadow_space is 0 on both).
#pragma once

#include <cstdint>

#include "virari/jit/a64/emitter.h"

namespace virari::jit {
inline namespace a64 {

struct CallingConvention {
    Reg args[4];          // the first four integer arguments (x0..x3)
    Reg callee_saved[8];  // what a callee must give back as it found it, of those the code uses
    unsigned callee_saved_count;
    std::int32_t shadow_space;  // bytes a caller reserves for its callee: none on ARM
};

// RAX, RCX, RDX and RSI are x0..x3; RBX, RBP and R12..R15 are x19..x24 (emitter.h).
inline constexpr CallingConvention AAPCS64 = {
    {RAX, RCX, RDX, RSI}, {RBX, RBP, R12, R13, R14, R15}, 6, 0};
// Windows on ARM: the same for every register translated code uses (x18 it leaves alone).
inline constexpr CallingConvention WINDOWS_ARM64 = AAPCS64;

#if defined(_WIN32)
inline constexpr CallingConvention HOST_ABI = WINDOWS_ARM64;
#else
inline constexpr CallingConvention HOST_ABI = AAPCS64;
#endif

// No host call/return pairs: A64's branch-and-link keeps its return address in a register,
// not on the stack, so guest calls and returns go through the entry table here.
inline constexpr bool HOST_CALL_PAIRS = false;

constexpr bool is_callee_saved(const CallingConvention& cc, unsigned reg) {
    for (unsigned i = 0; i < cc.callee_saved_count; ++i)
        if (cc.callee_saved[i] == reg) return true;
    return false;
}

// Bytes the entry routine's record takes on the stack: x29 and x30, then the callee-saved
// registers in pairs, rounded up to keep sp 16-aligned.
constexpr std::int32_t entry_frame_bytes(const CallingConvention& cc) {
    return (16 + 8 * std::int32_t(cc.callee_saved_count) + 15) / 16 * 16;
}

// The map keeps the convention: the arguments are x0..x3 and the kept registers x19 and up.
static_assert(a64_detail::hr(AAPCS64.args[0]) == 0 && a64_detail::hr(AAPCS64.args[1]) == 1 &&
              a64_detail::hr(AAPCS64.args[2]) == 2 && a64_detail::hr(AAPCS64.args[3]) == 3);
static_assert(entry_frame_bytes(AAPCS64) % 16 == 0);

}  // namespace a64
}  // namespace virari::jit
