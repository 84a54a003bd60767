/*
 * Moves standard output into a temporary file, so that what the program prints can be collected as
 * text while the real output stays reachable. Diverting comes first: it keeps a duplicate of the
 * real descriptor and points descriptor 1 at the holding file. Each take then returns what has
 * gathered and empties the file. Before any diversion a take gives empty text and direct writes go
 * to descriptor 1.
 */
#include "virari/host/stdio_divert.h"

#include <fcntl.h>
#include <io.h>
#include <process.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace virari::host {

namespace {

int real_output = -1;
std::FILE* holding = nullptr;

}  // namespace

std::string divert_standard_output() {
    // Text already buffered must leave for the real output before descriptor 1 changes.
    std::fflush(stdout);
    (void)_setmode(0, _O_BINARY);
    (void)_setmode(1, _O_BINARY);
    // tmpfile() makes its file in the drive's root, which a user may not write to: the user's
    // temporary folder then, removed when closed.
    holding = std::tmpfile();
    if (const char* dir = std::getenv("TEMP"); !holding && dir) {
        const std::string path =
            std::string(dir) + "\\virari-dbg-" + std::to_string(_getpid()) + ".out";
        // T asks for a short-lived file, kept in memory where possible; D deletes it on close.
        holding = std::fopen(path.c_str(), "w+bTD");
    }
    if (!holding) return std::string("cannot make a holding file: ") + std::strerror(errno);
    real_output = _dup(1);
    if (real_output < 0 || _dup2(_fileno(holding), 1) < 0)
        return std::string("cannot move standard output aside: ") + std::strerror(errno);
    (void)_setmode(real_output, _O_BINARY);
    return "";
}

std::string take_diverted_output() {
    // Text still in stdout's buffer has not reached the holding file yet.
    std::fflush(stdout);
    std::string text;
    if (!holding) return text;
    // Descriptor 1 is a copy of the holding file's: read it from the start, then start over.
    const int fd = _fileno(holding);
    (void)_lseeki64(1, 0, SEEK_SET);
    (void)_lseeki64(fd, 0, SEEK_SET);
    char chunk[4096];
    for (;;) {
        const int n = _read(fd, chunk, sizeof chunk);
        if (n <= 0) break;
        text.append(chunk, std::size_t(n));
    }
    (void)_chsize(fd, 0);
    (void)_lseeki64(fd, 0, SEEK_SET);
    (void)_lseeki64(1, 0, SEEK_SET);
    return text;
}

bool write_real_output(const void* data, std::size_t length) {
    const int fd = real_output >= 0 ? real_output : 1;
    const auto* p = static_cast<const char*>(data);
    while (length > 0) {
        // At most 1 MiB a call, since _write counts in an int: 2.5 MiB goes as 1, 1 and 0.5, fewer
        // if a write is partial.
        const unsigned chunk = length > 1u << 20 ? 1u << 20 : unsigned(length);
        const int n = _write(fd, p, chunk);
        if (n <= 0) return false;
        p += n;
        length -= std::size_t(n);
    }
    return true;
}

std::size_t read_standard_input(void* data, std::size_t length) {
    const unsigned chunk = length > 1u << 20 ? 1u << 20 : unsigned(length);
    // End of input and a failed read both come back as 0.
    const int n = _read(0, data, chunk);
    return n > 0 ? std::size_t(n) : 0;
}

}  // namespace virari::host
