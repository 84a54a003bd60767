#include "virari/host/bytes.h"

#include <cstring>

namespace virari::host {

// glibc's own choose the best way for the processor at hand already.
void fill_bytes(std::uint8_t* dst, std::uint8_t value, std::size_t n) {
    std::memset(dst, value, n);
}

void copy_bytes(std::uint8_t* dst, const std::uint8_t* src, std::size_t n) {
    std::memmove(dst, src, n);
}

}  // namespace virari::host
