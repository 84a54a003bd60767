// How a POSIX host resolves a guest's path beneath a root directory.  Both ways hand back an
// open descriptor, never a path: the caller acts on what was resolved, so that a link swapped
// in afterwards changes nothing.
#pragma once

#include "virari/host/file.h"

namespace virari::host {

// open(2)'s flags for a guest's open mode (without O_CLOEXEC).
int open_flags(OpenMode mode);

// Makes the descriptor `fd` (-1: an open that failed) the guest's file: false, and closed, when
// it failed or names a directory.
bool take_opened(int fd, OpenedFile& file);

// The root directory `root`, opened for reading its entries (-1 when it cannot be), and whether
// its entry `name` is a directory when a link there is resolved inside the root.
int open_root_for_listing(const char* root);
bool is_directory_beneath(const char* root, const char* name);

// Opens `path` beneath the directory open as `root_fd` (the file system's root as far as the
// path is concerned), with open(2)'s `flags` and `mode`: the kernel's openat2 with
// RESOLVE_IN_ROOT.  A descriptor, or -1 with errno (ENOSYS where the kernel lacks openat2).
int open_in_root_by_kernel(int root_fd, const char* path, int flags, unsigned mode);

// The same, one component at a time in user space, for kernels without openat2: every
// component is opened with O_NOFOLLOW, ".." is taken from the walk's own chain of open
// directories (so it stops at the root whatever happens to the tree meanwhile), and a symbolic
// link's text is read from the link that was opened and resolved in the root as well.
int open_in_root_by_walk(int root_fd, const char* path, int flags, unsigned mode);

}  // namespace virari::host
