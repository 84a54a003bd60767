/*
 * Redirects descriptor 1 into a temporary file while a duplicate keeps the real output reachable.
 * After divert_standard_output, take_diverted_output collects what was printed and
 * write_real_output bypasses the diversion.
 */
#include "virari/host/stdio_divert.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace virari::host {

namespace {

int real_output = -1;
std::FILE* holding = nullptr;

}  // namespace

std::string divert_standard_output() {
    // Text buffered before the diversion must reach the real output, not the holding file.
    std::fflush(stdout);
    holding = std::tmpfile();
    if (!holding) return std::string("cannot make a holding file: ") + std::strerror(errno);
    real_output = ::dup(1);
    if (real_output < 0 || ::dup2(::fileno(holding), 1) < 0)
        return std::string("cannot move standard output aside: ") + std::strerror(errno);
    return "";
}

// Returns what was printed since the last take and empties the file. Without the rewind, the next
// write would land at the old offset and leave a gap of zero bytes before it.
std::string take_diverted_output() {
    std::fflush(stdout);
    std::string text;
    if (!holding) return text;
    // Descriptor 1 and the holding file share one offset: read from the start, then start over.
    const int fd = ::fileno(holding);
    char chunk[4096];
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(fd, chunk, sizeof chunk, at);
        if (n <= 0) break;
        text.append(chunk, std::size_t(n));
        at += n;
    }
    (void)!::ftruncate(fd, 0);
    (void)::lseek(fd, 0, SEEK_SET);
    return text;
}

bool write_real_output(const void* data, std::size_t length) {
    // Before any diversion, descriptor 1 is still the real output.
    const int fd = real_output >= 0 ? real_output : 1;
    const auto* p = static_cast<const char*>(data);
    while (length > 0) {
        const ssize_t n = ::write(fd, p, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        length -= std::size_t(n);
    }
    return true;
}

// Returns 0 both at end of input and on a read error.
std::size_t read_standard_input(void* data, std::size_t length) {
    for (;;) {
        const ssize_t n = ::read(0, data, length);
        if (n < 0 && errno == EINTR) continue;
        return n > 0 ? std::size_t(n) : 0;
    }
}

}  // namespace virari::host
