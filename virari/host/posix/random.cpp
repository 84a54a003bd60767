#include "virari/host/random.h"

#include <unistd.h>
#ifdef __APPLE__
#include <sys/random.h>
#endif

namespace virari::host {

// getentropy: the kernel's random source (getrandom on Linux), never blocking once it is seeded,
// at most 256 bytes a call.
bool random_bytes(void* into, std::size_t bytes) {
    constexpr std::size_t MOST_A_CALL = 256;
    auto* at = static_cast<unsigned char*>(into);
    while (bytes > 0) {
        const std::size_t part = bytes < MOST_A_CALL ? bytes : MOST_A_CALL;
        if (getentropy(at, part) != 0) return false;
        at += part;
        bytes -= part;
    }
    return true;
}

}  // namespace virari::host
