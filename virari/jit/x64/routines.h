// The pieces of host code every front end emits the same way on x86-64: the way in from C++ and
// back out, calls of C++ helpers, and guest-chosen constants kept out of host code.
//
// A front end's entry routine has the C++ type `void enter(Frame*, const void* code)`:
//   emit_entry_prologue   saves what the host's convention asks, reserves the stack, puts the
//                         frame pointer in FRAME_REG and the code address in rax;
//   (the front end loads its fixed registers from the frame, then `jmp_reg(e, RAX)`);
// and its exit routine stores them back, then ends with emit_exit_epilogue, which returns to
// the caller of enter.
#pragma once

#include <cstdint>

#include "virari/jit/x64/abi.h"
#include "virari/jit/x64/emitter.h"

namespace virari::jit {

// The register translated code keeps the frame record in (kept across helper calls).
constexpr Reg FRAME_REG = RBX;

void emit_entry_prologue(Emitter& e, const CallingConvention& cc = HOST_ABI);
void emit_exit_epilogue(Emitter& e, const CallingConvention& cc = HOST_ABI);

// Calls the C++ function at `fn`, its arguments already in cc.args; rax is the result.  The
// stack is as the entry routine left it (aligned, shadow space reserved).  Every register the
// convention does not keep may change: the caller saves what it needs.
void emit_helper_call(Emitter& e, const void* fn);

// A 32-bit constant into reg.  One the guest chose (key != 0) never appears in host code as
// itself but XORed with the run's key and undone by a second instruction, so that a guest
// cannot place four bytes of its choice in executable memory; 0 and small values, which cannot
// form a useful instruction, are written plainly.
void load_keyed(Emitter& e, unsigned reg, std::uint32_t value, std::uint32_t key);

}  // namespace virari::jit
