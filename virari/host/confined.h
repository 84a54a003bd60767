// Guest-named paths kept inside one directory tree, for programs the user does not trust: the
// guest's file calls (open, remove, rename, the directory listing, the program of a spawn) go
// through these functions with the run's confinement.
#pragma once

#include <cstdint>
#include <string>

#include "virari/host/file.h"

namespace virari::host {

// What a run's guests may do with files.  With `root`, every path a guest names is resolved
// beneath it as if it were the file system's root: absolute and relative paths both start
// there, ".." stops there, and a symbolic link resolves inside it (or, where the host cannot
// do that, is refused), also one swapped in while the run goes on.
struct Confinement {
    const char* root;  // nullptr: the host's paths as they are, relative ones from the current dir
    bool read_only;    // opens for writing, removes and renames are refused
    bool no_files;     // every file call is refused
};

// True when `c` changes anything about the host's own path handling.
inline bool confines(const Confinement& c) {
    return c.root != nullptr || c.read_only || c.no_files;
}

// The absolute path of the existing directory `dir`, with no symbolic link in it, for a root;
// empty when there is no such directory.
std::string absolute_directory(const char* dir);

// open_file (file.h) for a guest-named path under `c`.  False when refused, for whatever reason.
bool open_guest_file(const Confinement& c, const char* path, OpenMode mode, OpenedFile& file);

// Removes the file (or empty directory) `path`, as the C library's remove does.
bool remove_guest_file(const Confinement& c, const char* path);

// Renames `from` to `to`, as the C library's rename does.
bool rename_guest_file(const Confinement& c, const char* from, const char* to);

// The size of an open file in bytes; false when the host cannot tell.
bool file_size(FileHandle h, std::uint64_t& size);

// The host family's own steps for a root (posix/, windows/): the same contracts, with the
// path resolved beneath `root`.
bool open_beneath(const char* root, const char* path, OpenMode mode, OpenedFile& file);
bool remove_beneath(const char* root, const char* path);
bool rename_beneath(const char* root, const char* from, const char* to);

}  // namespace virari::host
