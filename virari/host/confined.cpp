// The confinement's switches, the same on every host; the resolution beneath a root is the
// host family's own.
#include "virari/host/confined.h"

#include <cstdio>

namespace virari::host {

bool open_guest_file(const Confinement& c, const char* path, OpenMode mode, OpenedFile& file) {
    if (c.no_files || (c.read_only && mode != OpenMode::Read)) return false;
    return c.root ? open_beneath(c.root, path, mode, file) : open_file(path, mode, file);
}

bool remove_guest_file(const Confinement& c, const char* path) {
    if (c.no_files || c.read_only) return false;
    return c.root ? remove_beneath(c.root, path) : std::remove(path) == 0;
}

bool rename_guest_file(const Confinement& c, const char* from, const char* to) {
    if (c.no_files || c.read_only) return false;
    return c.root ? rename_beneath(c.root, from, to) : std::rename(from, to) == 0;
}

}  // namespace virari::host
