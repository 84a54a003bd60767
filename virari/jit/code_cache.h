// The code cache translators write host code into: one bounded region seen through two views,
// a read+write one the translator writes and patches through and a read+execute one the host
// runs, so that no page is ever writable and executable at once.  Filled from the front; when
// it runs out the translator flushes it (everything after the shared routines is thrown away)
// and starts afresh.
#pragma once

#include <cstddef>
#include <cstdint>

#include "virari/host/code_memory.h"
#include "virari/jit/backend.h"

namespace virari::jit {

struct CodeCache {
    host::CodeMemory memory;  // the two views
    std::uint8_t* free;       // next byte to write (writable view)
    std::uint8_t* start;      // after the shared routines: where a flush starts again
};

// Maps a cache of `bytes` (a multiple of the page size); false (and nothing mapped) when the
// host refuses.
bool code_cache_map(CodeCache& c, std::size_t bytes);
void code_cache_release(CodeCache& c);

// Throws away everything written after the shared routines.
inline void code_cache_flush(CodeCache& c) {
    c.free = c.start;
}
// Throws away everything, the shared routines included.
inline void code_cache_clear(CodeCache& c) {
    c.free = c.start = c.memory.writable;
}
// Marks everything written so far as the shared routines, kept by a flush.
inline void code_cache_keep_shared(CodeCache& c) {
    c.start = c.free;
}

inline std::size_t code_cache_room(const CodeCache& c) {
    return std::size_t(c.memory.writable + c.memory.bytes - c.free);
}

// An emitter writing at the cache's free end, up to its end.
inline Emitter code_cache_emitter(const CodeCache& c) {
    return Emitter{c.free, c.memory.writable + c.memory.bytes, false};
}

// Host addresses the host runs (entry tables, calls into code) are in the executable view;
// whatever the translator patches or emits jumps relative to is in the writable one.
inline std::uint8_t* writable_view(const CodeCache& c, const void* executable) {
    return c.memory.writable + (static_cast<const std::uint8_t*>(executable) - c.memory.executable);
}
inline void* executable_view(const CodeCache& c, const std::uint8_t* writable) {
    return c.memory.executable + (writable - c.memory.writable);
}

// Ends a piece of code written by `e`: what it wrote is kept, and made ready to run (the jumps
// patched inside it while it was written included).  Every byte written through an emitter
// reaches the host's instruction fetch through here: nothing is entered before its commit (an
// entry is known only from code_cache_end_block or code_cache_end_shared, which commit first),
// and code written again over a flushed cache is committed again before it runs.
inline void code_cache_commit(CodeCache& c, const Emitter& e) {
    host::code_written(c.memory, executable_view(c, c.free), std::size_t(e.at - c.free));
    c.free = e.at;
}
// Points the jump identified by `field_end` (the end of its rel32 field on x86-64, of its
// instruction on aarch64) at `target` (both in the writable view), in code committed before and
// perhaps run already.  The patched bytes are made ready to run here, so that no patch can skip
// it: on a host whose instruction fetch does not see its own stores the old jump would run on.
inline void code_cache_patch_jump(const CodeCache& c, std::uint8_t* field_end,
                                  const std::uint8_t* target) {
    patch_rel32(field_end, target);
    host::code_written(c.memory, executable_view(c, field_end - PATCHED_JUMP_BYTES),
                       PATCHED_JUMP_BYTES);
}

// ---- the shared routines and the blocks, begun and ended ----
// Added for the TUQ-VM32 front end; usable by any.

// Starts the shared routines: the cache emptied, an emitter at its start.
inline Emitter code_cache_begin_shared(CodeCache& c) {
    code_cache_clear(c);
    return code_cache_emitter(c);
}
// Ends them, kept by every flush from now on; false when the cache could not hold them.
inline bool code_cache_end_shared(CodeCache& c, const Emitter& e) {
    code_cache_commit(c, e);
    code_cache_keep_shared(c);
    return !e.full;
}
// Ends a block written by `e` and entered at `entry` (writable view): the address the host
// enters it by.
inline void* code_cache_end_block(CodeCache& c, const Emitter& e, const std::uint8_t* entry) {
    code_cache_commit(c, e);
    return executable_view(c, entry);
}

}  // namespace virari::jit
