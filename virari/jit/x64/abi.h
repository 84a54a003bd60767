// The host's calling conventions, as translated code meets them: once when C++ enters it (the
// entry routine), and where it calls a C++ helper.  Both x86-64 conventions are described here,
// and nowhere else in the translators: System V (Linux) and Windows x64.  They differ in the
// argument registers, in which registers a callee keeps (Windows also keeps rsi and rdi), and in
// the 32 bytes of "shadow space" a Windows caller leaves above the return address.
#pragma once

#include <cstdint>

#include "virari/jit/x64/emitter.h"

namespace virari::jit {

struct CallingConvention {
    Reg args[4];          // the first four integer arguments
    Reg callee_saved[8];  // what a callee must give back as it found it
    unsigned callee_saved_count;
    std::int32_t shadow_space;  // bytes a caller reserves above the return address
};

inline constexpr CallingConvention SYSTEM_V = {
    {RDI, RSI, RDX, RCX}, {RBX, RBP, R12, R13, R14, R15}, 6, 0};
inline constexpr CallingConvention WINDOWS_X64 = {
    {RCX, RDX, R8, R9}, {RBX, RBP, RDI, RSI, R12, R13, R14, R15}, 8, 32};

#if defined(_WIN32)
inline constexpr CallingConvention HOST_ABI = WINDOWS_X64;
#else
inline constexpr CallingConvention HOST_ABI = SYSTEM_V;
#endif

// Translated code may keep host call/return pairs on the host stack (call pushes the return
// address, ret pops it), so that guest calls and returns ride the host's return prediction.
inline constexpr bool HOST_CALL_PAIRS = true;

constexpr bool is_callee_saved(const CallingConvention& cc, unsigned reg) {
    for (unsigned i = 0; i < cc.callee_saved_count; ++i)
        if (cc.callee_saved[i] == reg) return true;
    return false;
}

// Bytes the entry routine reserves below its pushes: the shadow space, and what keeps rsp
// 16-aligned at every call translated code makes (the return address and the pushes above).
constexpr std::int32_t entry_reserve(const CallingConvention& cc) {
    const std::int32_t above = 8 + 8 * std::int32_t(cc.callee_saved_count) + cc.shadow_space;
    return cc.shadow_space + (above % 16 ? 8 : 0);
}

// Every call translated code makes finds rsp 16-aligned and the shadow space reserved.
static_assert((8 + 8 * 6 + entry_reserve(SYSTEM_V)) % 16 == 0);
static_assert((8 + 8 * 8 + entry_reserve(WINDOWS_X64)) % 16 == 0);
static_assert(entry_reserve(WINDOWS_X64) >= WINDOWS_X64.shadow_space);

}  // namespace virari::jit
