// The current directory, as the guest's directory listing sees it: plain entries only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace virari::host {

constexpr std::size_t DIR_NAME_MAX = 259;  // longest name handed back, without its terminator

// Walks the current directory in the order the host gives its entries, skipping every entry
// that is a directory (".", ".." and subdirectories, including symbolic links that lead to
// one), and numbers the rest 0, 1, 2, ...  When entry `index` exists, copies its name, cut to
// DIR_NAME_MAX bytes, with a terminating zero into `name` (DIR_NAME_MAX + 1 bytes) and returns
// true.  Returns false when there are fewer entries, when index is negative, or when the
// directory cannot be read.
bool nth_plain_entry(std::int64_t index, char* name);

// Whether the entry `name` of the directory open as `dir_fd`, of the type its directory entry
// gave (a DT_* value), is a directory.  Entries without a type (DT_UNKNOWN, which some file
// systems always give) and symbolic links are decided by what the name leads to; a name that
// cannot be looked up (a dangling link, an entry gone meanwhile) is not a directory.
bool entry_is_directory(int dir_fd, const char* name, unsigned char type);

// Whether an open stream is a directory.  The C library opens a directory for reading, but
// neither a program nor a guest's file can live there: both treat it as a file that cannot be
// opened.
bool is_directory_stream(std::FILE* f);

}  // namespace virari::host
