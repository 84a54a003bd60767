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

// eax / ecx as the guests define signed division: the quotient in eax and the remainder in
// edx, where x / -1 gives -x and 0 without the host's trap on 0x80000000 / -1 (only the one the
// caller asks for, `remainder` or not, is right then).  The caller has tested ecx for 0.
// Added for the TUQ-VM32 front end; the ZR-32 one divides the same way.
void emit_signed_divide(Emitter& e, bool remainder);

// A way out of translated code to the run loop that says why: the guest address in pc_reg is
// stored at [FRAME_REG + pc_at] and `reason` at [FRAME_REG + reason_at], then the code goes on
// through `exit_code` (the front end's routine that stores its registers and returns).
// Added for the TUQ-VM32 front end; usable by any.
void emit_exit_at_pc(Emitter& e, unsigned pc_reg, std::int32_t pc_at, std::int32_t reason_at,
                     std::uint32_t reason, const std::uint8_t* exit_code);

}  // namespace virari::jit
