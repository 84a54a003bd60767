// Waiting, with a time bound, for a descriptor to have input.
#pragma once

#include <poll.h>

#include <cerrno>
#include <cstdint>

#include "virari/host/clock.h"

namespace virari::host {

// True once a read of `fd` would not block (input, its end or an error waits), false when
// `timeout_ms` passed first.  A signal does not make the wait any longer or shorter.
inline bool wait_for_input(int fd, std::int64_t timeout_ms) {
    const std::uint64_t until = tick_ms() + std::uint64_t(timeout_ms);
    for (;;) {
        const std::int64_t left = std::int64_t(until - tick_ms());
        if (left < 0) return false;
        pollfd p{fd, POLLIN, 0};
        const int n = ::poll(&p, 1, left > 0x7FFFFFFF ? 0x7FFFFFFF : int(left));
        if (n > 0 || (n < 0 && errno != EINTR)) return true;
        if (n == 0 && left <= 0x7FFFFFFF) return false;
    }
}

}  // namespace virari::host
