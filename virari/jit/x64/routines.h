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

// eax / ecx, signed, as both guest machines divide (guest_arith.h): the quotient in eax, or the
// remainder in edx when `remainder`.  A divisor of -1 takes no host division (0x80000000 / -1
// would trap): the quotient is -eax, the remainder 0.  The caller has ruled out a divisor of 0.
void emit_signed_divide(Emitter& e, bool remainder);

// The way back to the run loop with the guest pc in eax: the pc and `exit` (why translated code
// returned) stored at the frame's pc_disp and exit_disp, then a jump to the front end's exit
// routine.  What a computed target missing from the entry table leads to.
void emit_exit_with_pc(Emitter& e, std::int32_t pc_disp, std::int32_t exit_disp, std::uint32_t exit,
                       const std::uint8_t* exit_code);

}  // namespace virari::jit
