// The pieces of host code every front end emits the same way on aarch64: the way in from C++ and
// back out, calls of C++ helpers, and guest-chosen constants.  The same functions, with the same
// meaning, as the x86-64 backend's (x64/routines.h), so that the front ends use either unchanged.
//
// A front end's entry routine has the C++ type `void enter(Frame*, const void* code)`:
//   emit_entry_prologue   saves x29, x30 and the registers the convention keeps, puts the frame
//                         pointer in FRAME_REG and the code address in RAX (x0);
//   (the front end loads its fixed registers from the frame, then `jmp_reg(e, RAX)`);
// and its exit routine stores them back, then ends with emit_exit_epilogue, which returns to
// the caller of enter.
#pragma once

#include <cstdint>

#include "virari/jit/a64/abi.h"
#include "virari/jit/a64/emitter.h"

namespace virari::jit {
inline namespace a64 {

// The register translated code keeps the frame record in (x19, kept across helper calls).
constexpr Reg FRAME_REG = RBX;

void emit_entry_prologue(Emitter& e, const CallingConvention& cc = HOST_ABI);
void emit_exit_epilogue(Emitter& e, const CallingConvention& cc = HOST_ABI);

// Calls the C++ function at `fn`, its arguments already in cc.args; RAX (x0) is the result.
// Every register the convention does not keep may change: the caller saves what it needs.
void emit_helper_call(Emitter& e, const void* fn);

// A 32-bit constant into reg.  On x86-64 one the guest chose is hidden behind the run's key, so
// that a guest cannot place four bytes of its choice in executable memory.  A64 code cannot
// carry such four bytes at all: every instruction is an aligned word, a MOVZ or MOVK holds 16
// bits of the value in a word whose other 16 bits are the translator's (opcode, shift,
// register), and nothing is ever run from inside a word.  The value is written plainly, in one
// or two instructions; the key is not needed.
void load_keyed(Emitter& e, unsigned reg, std::uint32_t value, std::uint32_t key);

// eax / ecx as the guests define signed division: the quotient in eax or the remainder in edx
// (`remainder`), where x / -1 gives -x and 0 (SDIV does not trap on 0x80000000 / -1).  The
// caller has tested ecx for 0.
void emit_signed_divide(Emitter& e, bool remainder);

// A way out of translated code to the run loop that says why: the guest address in pc_reg is
// stored at [FRAME_REG + pc_at] and `reason` at [FRAME_REG + reason_at], then the code goes on
// through `exit_code`.
void emit_exit_at_pc(Emitter& e, unsigned pc_reg, std::int32_t pc_at, std::int32_t reason_at,
                     std::uint32_t reason, const std::uint8_t* exit_code);

}  // namespace a64
}  // namespace virari::jit
