#include "virari/host/random.h"

// clang-format off
#include <windows.h>
#include <bcrypt.h>
// clang-format on

namespace virari::host {

// The system's preferred generator, with no algorithm handle to open or keep.
bool random_bytes(void* into, std::size_t bytes) {
    constexpr std::size_t MOST_A_CALL = std::size_t{1} << 20;  // well within a ULONG
    auto* at = static_cast<unsigned char*>(into);
    while (bytes > 0) {
        const std::size_t part = bytes < MOST_A_CALL ? bytes : MOST_A_CALL;
        if (!BCRYPT_SUCCESS(
                BCryptGenRandom(nullptr, at, ULONG(part), BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
            return false;
        at += part;
        bytes -= part;
    }
    return true;
}

}  // namespace virari::host
