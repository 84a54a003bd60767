// Host files as guests use them: opened by path, written and read in whole pieces, closed.  Every
// failure comes back as a Linux errno number, which is what guests are told.
#pragma once

#include <cstddef>
#include <cstdint>

namespace virari::host {

// A host file handle (a descriptor number on POSIX hosts); NO_FILE is none.
using FileHandle = std::intptr_t;
constexpr FileHandle NO_FILE = -1;

// Linux errno numbers the layers above look at.
constexpr int ERRNO_BROKEN_PIPE = 32;  // EPIPE: nobody reads the pipe any more

enum class OpenMode { Read, Write, Append };

// An open host file.  `regular` is true for a plain file on a disk; pipes, FIFOs and devices are
// not, and their writes should reach the host at once (they may block for as long as a reader
// pleases, and a device such as /dev/full fails on the spot).
struct OpenedFile {
    FileHandle handle;
    bool regular;
};

// Opens `path`: Read an existing file; Write makes or empties it; Append makes it when missing
// and writes at its end.  Nothing is translated.  Opening a FIFO waits for the other side, as
// native programs do.  False when the host refuses, or when the path names a directory.
bool open_file(const char* path, OpenMode mode, OpenedFile& file);

// How far a write or read got: `done` bytes, then `error` (0, or the Linux errno number that
// stopped it, after `done` bytes).
struct IoResult {
    std::size_t done;
    int error;
};

// Writes all `len` bytes, taking partial and interrupted writes in its stride.  Safe to call
// from a signal handler.
IoResult write_all(FileHandle h, const void* buf, std::size_t len);

// Reads until `len` bytes, the end of the file, or an error.
IoResult read_full(FileHandle h, void* buf, std::size_t len);

// Reads what one host read gives (at most `len` bytes; 0 at the end of the file).
IoResult read_some(FileHandle h, void* buf, std::size_t len);

// Closes the file; 0, or the Linux errno number of a failure the host reported on closing
// (data it could not write out).  The handle is gone either way.
int close_file(FileHandle h);

// The host's standard output (1) or standard error (2).
FileHandle standard_stream(int which);

// Waits until a read of standard input would not block (a line, or at least a byte of one, its
// end or an error waits): true then, false when `timeout_ms` passed first.  Lets a console read
// end at a deadline.  Standard input must then be read unbuffered, so that nothing waits in a
// buffer where this wait cannot see it.
bool wait_console_input(std::int64_t timeout_ms);

}  // namespace virari::host
