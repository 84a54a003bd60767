// Jumps to places in the same buffer, made of a backend's own three: jmp_rel32 / jcc_rel32 (a
// jump emitted to be patched, identified by the address just past it) and patch_rel32.  Each
// backend's emitter.h includes this after defining them, so both backends share one spelling.
#pragma once

#include <cstdint>

namespace virari::jit {

// A jump or conditional jump straight to `target`.
inline void jmp_to(Emitter& e, const std::uint8_t* target) {
    jmp_rel32(e);
    if (!e.full) patch_rel32(e.at, target);
}
inline void jcc_to(Emitter& e, Cond cc, const std::uint8_t* target) {
    jcc_rel32(e, cc);
    if (!e.full) patch_rel32(e.at, target);
}
// Points a forward jump emitted earlier (identified by the address just past it) at the
// current position.
inline void land_here(Emitter& e, std::uint8_t* jump_end) {
    if (!e.full) patch_rel32(jump_end, e.at);
}

}  // namespace virari::jit
