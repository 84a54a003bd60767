// How a POSIX host tells that a directory entry is a directory.
#pragma once

namespace virari::host {

// Whether the entry `name` of the directory open as `dir_fd`, of the type its directory entry
// gave (a DT_* value), is a directory.  Entries without a type (DT_UNKNOWN, which some file
// systems always give) and symbolic links are decided by what the name leads to; a name that
// cannot be looked up (a dangling link, an entry gone meanwhile) is not a directory.
bool entry_is_directory(int dir_fd, const char* name, unsigned char type);

}  // namespace virari::host
