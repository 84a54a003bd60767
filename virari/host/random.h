// Unpredictable bytes from the host's own random source.
#pragma once

#include <cstddef>

namespace virari::host {

// Fills `bytes` bytes at `into`; false when the host's source fails, in which case the caller
// makes do with a value of its own (the bytes are then unspecified).
bool random_bytes(void* into, std::size_t bytes);

}  // namespace virari::host
