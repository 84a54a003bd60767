// The guest's directory listing: the current directory, or a confined run's root; plain entries
// only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "virari/host/confined.h"

namespace virari::host {

constexpr std::size_t DIR_NAME_MAX = 259;  // longest name handed back, without its terminator

// One entry of a directory as the host lists it.
struct DirEntry {
    const char* name;   // zero-terminated; valid while the entry is being visited
    bool is_directory;  // a directory, or what the host shows as one (".", "..", a link to one)
};

// Visits the entries of the guests' root `dir` (nullptr: the current directory) in the order the
// host gives them, until `visit` returns false or the entries run out.  False when the directory
// cannot be read.
using DirVisitor = bool (*)(const DirEntry& entry, void* context);
bool walk_dir(const char* dir, DirVisitor visit, void* context);

// Walks the directory a guest under `c` lists (its root, else the current directory; none
// under no_files), skipping every entry that is a directory, and numbers the rest
// 0, 1, 2, ...  When entry `index` exists, copies its name, cut to DIR_NAME_MAX bytes, with a
// terminating zero into `name` (DIR_NAME_MAX + 1 bytes) and returns true.  Returns false when
// there are fewer entries, when index is negative, or when the directory cannot be read.
bool nth_plain_entry(const Confinement& c, std::int64_t index, char* name);

// Whether an open stream is a directory.  Some C libraries open a directory for reading, but
// neither a program nor a guest's file can live there: both treat it as a file that cannot be
// opened.
bool is_directory_stream(std::FILE* f);

}  // namespace virari::host
