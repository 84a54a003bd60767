// How system calls touch guest memory: the buffer rule, strings in and strings out.
#pragma once

#include <cstddef>
#include <cstdint>

#include "virari/core/machine.h"
#include "virari/core/settings.h"
#include "virari/host/confined.h"

namespace virari {

constexpr std::size_t GUEST_PATH_MAX = 260;  // 259 bytes and the terminating zero

// The buffer rule: n read as signed is not negative, a >= 4096, a + n <= mem_size (no wrap).
bool guest_range_ok(const Machine& m, std::uint32_t a, std::uint32_t n);

// Copies the zero-terminated string at guest address a into dst (GUEST_PATH_MAX bytes).
// Returns 0, or GUEST_EINVAL when a < 4096, when the string runs off the end of memory, or when
// it has no zero among its first 260 bytes: a longer name is refused, never cut, so that a call
// can never act on a different file than the one the guest named.
std::int32_t copy_guest_path(const Machine& m, std::uint32_t a, char* dst);

// Every write of a call into guest memory is noted here, [a, a + n) inside memory (n = 0 notes
// nothing): the engines learn from Machine::call_writes where the call may have changed code.
// A buffer the host fills is noted whole, whatever count the host gave back: some hosts fill
// more than they report (a datagram too long for it).
void note_guest_write(Machine& m, std::uint32_t a, std::uint32_t n);

// Copies min(strlen(text), n - 1) bytes of text to guest address a, then a zero byte (both
// noted); returns the count copied.  The caller has checked n >= 1 and guest_range_ok(a, n).
std::int32_t put_guest_string(Machine& m, const char* text, std::uint32_t a, std::uint32_t n);

// What the command line allows guests to do with the paths they name (--root, --read-only,
// --no-files): the same for every run, children included.
inline host::Confinement guest_confinement() {
    return host::Confinement{root_dir, read_only != 0, no_files != 0};
}

}  // namespace virari
