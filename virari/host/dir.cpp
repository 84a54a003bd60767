// The listing's numbering, the same on every host: plain entries only, in the host's order.
#include "virari/host/dir.h"

#include <cstring>

namespace virari::host {

namespace {
struct Search {
    std::int64_t wanted;
    std::int64_t number;
    char* name;
    bool found;
};
}  // namespace

static bool visit_entry(const DirEntry& entry, void* context) {
    Search& s = *static_cast<Search*>(context);
    if (entry.is_directory) return true;
    if (s.number++ != s.wanted) return true;
    const std::size_t len = strnlen(entry.name, DIR_NAME_MAX);
    std::memcpy(s.name, entry.name, len);
    s.name[len] = '\0';
    s.found = true;
    return false;
}

bool nth_plain_entry(const Confinement& c, std::int64_t index, char* name) {
    if (index < 0 || c.no_files) return false;  // numbering starts at 0: the walk would run out
    Search s{index, 0, name, false};
    return walk_dir(c.root, visit_entry, &s) && s.found;
}

}  // namespace virari::host
