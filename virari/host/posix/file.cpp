/*
 * Opens, reads and writes files through raw POSIX descriptors, calling again when a signal
 * interrupts an open, read or write. open_file hands its descriptor to take_opened, which either
 * stores it in the OpenedFile or closes it. Reads and writes report a byte count together with an
 * errno value, 0 meaning no error.
 */
#include "virari/host/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "virari/host/posix/beneath.h"
#include "virari/host/posix/wait_input.h"

namespace virari::host {

int open_flags(OpenMode mode) {
    switch (mode) {
        case OpenMode::Read: return O_RDONLY;
        case OpenMode::Write: return O_WRONLY | O_CREAT | O_TRUNC;
        case OpenMode::Append: return O_WRONLY | O_CREAT | O_APPEND;
    }
    return O_RDONLY;
}

bool open_file(const char* path, OpenMode mode, OpenedFile& file) {
    int fd;
    do {
        fd = ::open(path, open_flags(mode) | O_CLOEXEC, 0666);  // the user's umask decides
    } while (fd < 0 && errno == EINTR);
    return take_opened(fd, file);
}

// Takes ownership of fd. A negative fd is accepted, so the result of open can be passed on
// unchecked, and `file` is changed only on success.
bool take_opened(int fd, OpenedFile& file) {
    if (fd < 0) return false;
    struct stat st {};
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {  // a directory is no file to read
        (void)::close(fd);
        return false;
    }
    file.handle = fd;
    file.regular = S_ISREG(st.st_mode);
    return true;
}

// The count stays valid on failure: if 4 of 10 bytes go out and the next write fails with ENOSPC,
// the result is {4, ENOSPC}.
IoResult write_all(FileHandle h, const void* buf, std::size_t len) {
    const char* p = static_cast<const char*>(buf);
    std::size_t done = 0;
    while (done < len) {
        const ssize_t n = ::write(int(h), p + done, len - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return {done, errno};
        }
        if (n == 0) return {done, EIO};  // a write that takes nothing would never end
        done += std::size_t(n);
    }
    return {done, 0};
}

// Makes one successful read, which may return fewer than len bytes; for a nonzero len, {0, 0}
// means end of file.
IoResult read_some(FileHandle h, void* buf, std::size_t len) {
    for (;;) {
        const ssize_t n = ::read(int(h), buf, len);
        if (n >= 0) return {std::size_t(n), 0};
        if (errno != EINTR) return {0, errno};
    }
}

int close_file(FileHandle h) {
    // Not retried on EINTR: on Linux the descriptor is gone whatever close answers.
    return ::close(int(h)) == 0 || errno == EINTR ? 0 : errno;
}

FileHandle standard_stream(int which) {
    return which == 2 ? STDERR_FILENO : STDOUT_FILENO;
}

bool wait_console_input(std::int64_t timeout_ms) {
    return wait_for_input(0, timeout_ms);
}

}  // namespace virari::host
