// Guest files on Windows: Win32 file handles, opened and written byte for byte.  The console
// streams stay the C runtime's, in the text mode it opens them with: a Windows console program
// ends its lines with CR LF.
#include "virari/host/file.h"

#include <io.h>
#include <windows.h>

namespace virari::host {

// Linux errno numbers for the host's answers that a guest may be told of.
static int linux_errno(DWORD error) {
    switch (error) {
        case ERROR_BROKEN_PIPE:
        case ERROR_NO_DATA:  // the reading end is closed (Windows) ...
        case ERROR_PIPE_NOT_CONNECTED: return ERRNO_BROKEN_PIPE;  // ... or gone (Wine)
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL: return 28;  // ENOSPC
        case ERROR_ACCESS_DENIED: return 13;     // EACCES
        case ERROR_INVALID_HANDLE: return 9;     // EBADF
        default: return 5;                       // EIO
    }
}

static HANDLE native(FileHandle h) {
    return reinterpret_cast<HANDLE>(h);
}

bool open_file(const char* path, OpenMode mode, OpenedFile& file) {
    DWORD access = GENERIC_READ;
    DWORD disposition = OPEN_EXISTING;
    if (mode == OpenMode::Write) {
        access = GENERIC_WRITE;
        disposition = CREATE_ALWAYS;
    } else if (mode == OpenMode::Append) {
        access = FILE_APPEND_DATA;  // every write lands at the end, whoever else writes
        disposition = OPEN_ALWAYS;
    }
    // Shared as a POSIX host shares its files: another program, or the guest itself, may read,
    // write, remove or rename the file while it is open.  A directory is refused: opening one
    // needs a flag that is not given here.
    const HANDLE h =
        CreateFileA(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    file.handle = reinterpret_cast<FileHandle>(h);
    file.regular = GetFileType(h) == FILE_TYPE_DISK;
    return true;
}

// The console's output streams, written through the C runtime in text mode.
static int console_stream(FileHandle h) {
    for (int fd = 1; fd <= 2; ++fd)
        if (h == FileHandle(_get_osfhandle(fd)) && h != NO_FILE) return fd;
    return -1;
}

static IoResult write_console(int fd, const void* buf, std::size_t len) {
    const char* p = static_cast<const char*>(buf);
    std::size_t done = 0;
    while (done < len) {
        const std::size_t piece = len - done < 0x40000000u ? len - done : 0x40000000u;
        const int n = _write(fd, p + done, unsigned(piece));
        if (n < 0) return {done, linux_errno(DWORD(_doserrno))};
        if (n == 0) return {done, 5};  // a write that takes nothing would never end
        done += std::size_t(n);
    }
    return {done, 0};
}

IoResult write_all(FileHandle h, const void* buf, std::size_t len) {
    if (const int fd = console_stream(h); fd > 0) return write_console(fd, buf, len);
    const char* p = static_cast<const char*>(buf);
    std::size_t done = 0;
    while (done < len) {
        const DWORD piece = len - done < 0x40000000u ? DWORD(len - done) : 0x40000000u;
        DWORD n = 0;
        if (!WriteFile(native(h), p + done, piece, &n, nullptr))
            return {done, linux_errno(GetLastError())};
        if (n == 0) return {done, 5};
        done += n;
    }
    return {done, 0};
}

IoResult read_some(FileHandle h, void* buf, std::size_t len) {
    const DWORD piece = len < 0x40000000u ? DWORD(len) : 0x40000000u;
    DWORD n = 0;
    if (ReadFile(native(h), buf, piece, &n, nullptr)) return {n, 0};
    const DWORD error = GetLastError();
    if (error == ERROR_BROKEN_PIPE) return {0, 0};  // a pipe's writer has gone: its end
    return {0, linux_errno(error)};
}

int close_file(FileHandle h) {
    return CloseHandle(native(h)) ? 0 : linux_errno(GetLastError());
}

FileHandle standard_stream(int which) {
    return FileHandle(_get_osfhandle(which == 2 ? 2 : 1));
}

// A pipe is looked into every few milliseconds (it has no handle to wait on); a console's
// handle is signalled by any input event, which is near enough; a file never waits.  A pipe
// that cannot be looked into (Wine's stand-in for a Unix pipe) is read without a bound.
bool wait_console_input(std::int64_t timeout_ms) {
    const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    if (in == nullptr || in == INVALID_HANDLE_VALUE) return true;
    const DWORD type = GetFileType(in);
    const ULONGLONG until = GetTickCount64() + ULONGLONG(timeout_ms);
    for (;;) {
        const std::int64_t left = std::int64_t(until - GetTickCount64());
        if (type == FILE_TYPE_CHAR) {
            const DWORD wait = left <= 0 ? 0 : left > 0x7FFFFFFE ? 0x7FFFFFFE : DWORD(left);
            if (WaitForSingleObject(in, wait) != WAIT_TIMEOUT) return true;
            if (left <= 0x7FFFFFFE) return false;
            continue;
        }
        if (type != FILE_TYPE_PIPE) return true;
        DWORD waiting = 0;
        if (!PeekNamedPipe(in, nullptr, 0, nullptr, &waiting, nullptr) || waiting > 0)
            return true;  // input, or a pipe closed or failed: the read tells which
        if (left <= 0) return false;
        Sleep(left < 10 ? DWORD(left) : 10);
    }
}

}  // namespace virari::host
