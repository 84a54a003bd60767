// What the fuzz entry points share: guest memory whose every out-of-bounds byte the address
// sanitizer sees, a reader that turns fuzz bytes into values, and a quiet console.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "virari/core/machine.h"

#if defined(__SANITIZE_ADDRESS__)
#define VIRARI_FUZZ_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VIRARI_FUZZ_ASAN 1
#endif
#endif
#ifdef VIRARI_FUZZ_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace virari::fuzz {

// Guest memory from the host heap, exactly mem_size bytes, so that the sanitizer reports any
// access past its end; the first page, which no guest access may reach, is poisoned as well.
struct GuestMemory {
    std::uint8_t* bytes = nullptr;
    std::uint32_t size = 0;

    explicit GuestMemory(std::uint32_t mem_size)
        : bytes(new std::uint8_t[mem_size]()), size(mem_size) {
#ifdef VIRARI_FUZZ_ASAN
        ASAN_POISON_MEMORY_REGION(bytes, GUEST_BASE);
#endif
    }
    ~GuestMemory() {
#ifdef VIRARI_FUZZ_ASAN
        ASAN_UNPOISON_MEMORY_REGION(bytes, GUEST_BASE);
#endif
        delete[] bytes;
    }
    GuestMemory(const GuestMemory&) = delete;
    GuestMemory& operator=(const GuestMemory&) = delete;
};

// Reads fuzz input front to back; past the end every read yields zeros.
struct Reader {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;

    bool done() const { return at >= size; }
    std::uint8_t byte() { return at < size ? data[at++] : 0; }
    std::uint32_t u16() { return byte() | std::uint32_t(byte()) << 8; }
    std::uint32_t u32() { return u16() | u16() << 16; }
};

// The guest's console output goes nowhere: fuzzing looks at memory and results, not text.
// Standard error stays, so sanitizer reports and fault lines remain visible to the harness.
inline void silence_standard_output() {
    static bool done = false;
    if (!done && std::freopen("/dev/null", "w", stdout)) done = true;
}

// A broken property of the code under test: report it the way the fuzzer notices.
[[noreturn]] inline void property_failed(const char* what) {
    std::fprintf(stderr, "fuzz property failed: %s\n", what);
    std::abort();
}

}  // namespace virari::fuzz
