// The frame a translator's run goes round: the kept translator record, and the step that finds
// the host code to enter next.  Both translators (ZR-32 and TUQ-VM32) run in it; what is their
// own (the checks before a block, when a block may run at all, the ways out of translated code)
// stays in their loops.
//
// Each translator supplies, for its own Translator record, these free functions, found by
// argument-dependent lookup:
//   void start_run(Translator&, Machine*)        the record set for the guest in the machine
//   int run_blocks(Translator&)                  the run, to the status it ends with
//   bool prepare_code(Translator&)               the code space made; false when the host refuses
//   void* translate(Translator&, uint32_t pc)    a new block's entry; null when the code cache or
//                                                the block records are full
//   void flush(Translator&)                      every block thrown away, the pending link too
//   void release(Translator*)                    the record and all it holds given back
// and the record has `key`, `index` (a BlockIndex), `code`, `ready`, `no_code` and a Frame `f` with
// `link_site`.
#pragma once

#include <cstdint>

#include "virari/core/machine.h"
#include "virari/host/memory.h"
#include "virari/host/random.h"
#include "virari/jit/backend.h"
#include "virari/jit/block_index.h"
#include "virari/jit/code_cache.h"
#include "virari/profile/perf_map.h"

namespace virari::jit {

// A zeroed record with its key for hiding guest-chosen values in host code: from the host's
// random source, or failing that from the record's address.
template <class Translator>
Translator* new_translator() {
    auto* t = static_cast<Translator*>(host::allocate_zeroed(sizeof(Translator)));
    if (t && !host::random_bytes(&t->key, sizeof t->key))
        t->key = std::uint32_t(reinterpret_cast<std::uintptr_t>(t) >> 4) * 2654435761u;
    return t;
}

// Runs the guest in m on translated code, or on `interpret` whole when its memory is too small
// for the bounds a translator works out (the memory's size less a few bytes) or the host refuses
// the record.  The code cache, the entry table and the rest are set up once and kept for the next
// run (a spawned child's, or the next input of a fuzzing run): a fresh mapping per run would cost
// more than most short runs.  A child started while its parent runs gets a record of its own;
// when the parent ends, the child's is kept already and the parent's is given back.
template <class Translator>
int run_translated(Machine* m, int (*interpret)(Machine*)) {
    static Translator* spare = nullptr;
    if (m->mem_size < GUEST_BASE + 16) return interpret(m);
    Translator* t = spare ? spare : new_translator<Translator>();
    spare = nullptr;
    if (!t) return interpret(m);
    start_run(*t, m);
    const int status = run_blocks(*t);
    flush(*t);
    if (spare || t->no_code)
        release(t);
    else
        spare = t;
    return status;
}

// Whether the run has its code space, made on first need; a refusal holds for the rest of the run
// (every instruction is then stepped).
template <class Translator>
bool code_ready(Translator& t) {
    if (!t.ready && !t.no_code && !prepare_code(t)) t.no_code = true;
    return t.ready;
}

// The host code to enter for the block at guest address pc (`index`: its place in the entry
// table), or null where the run steps one instruction instead: where `translatable` is false, or
// without a code space.  A block not in the table is translated now; when the code cache or the
// block records are full, everything is thrown away and it is translated once more (one that
// does not fit even then is stepped).  The jump the last block left to be linked to its successor
// (f.link_site) is patched to the entry found, or forgotten where there is none.
template <class Translator>
void* block_entry(Translator& t, bool translatable, std::uint32_t index, std::uint32_t pc) {
    void* entry = nullptr;
    if (translatable && code_ready(t)) {
        entry = t.index.entries[index];
        if (!entry) entry = translate(t, pc);
        if (!entry) {
            flush(t);
            entry = translate(t, pc);
        }
    }
    if (entry && t.f.link_site)
        code_cache_patch_jump(t.code, t.f.link_site, writable_view(t.code, entry));
    t.f.link_site = nullptr;
    return entry;
}

// ---- throwing every block away, giving the record back ----
// Both front ends keep their blocks in `index` and throw them away and give them back with these.

// Forgets every block (the index, the cache after its shared routines) and the jump the last
// block left to be linked; the front end clears what it keeps besides.
template <class Translator>
void forget_blocks(Translator& t) {
    block_index_clear(t.index);
    code_cache_flush(t.code);
    t.f.link_site = nullptr;
    t.flush_pending = false;
}

// Gives back the record and all it holds.
template <class Translator>
void free_translator(Translator* t) {
    code_cache_release(t->code);
    block_index_release(t->index);
    host::free_zeroed(t, sizeof(Translator));
}

// Ends the block emitted in `e` for the guest address `pc`: its code made ready to run, its
// entry in the table, and its line in perf's map when one is asked for.  Returns the entry.
template <class Translator>
void* commit_block(Translator& t, const Emitter& e, const std::uint8_t* entry, std::uint32_t pc) {
    const std::uint8_t* from = t.code.free;  // the block's first byte, entry or not
    const std::size_t bytes = std::size_t(e.at - from);
    void* code = code_cache_end_block(t.code, e, entry);
    block_index_set_entry(t.index, pc, code);
    if (profile::perf_map_on)
        profile::perf_map_block(*t.m, pc, executable_view(t.code, from), bytes);
    return code;
}

}  // namespace virari::jit
