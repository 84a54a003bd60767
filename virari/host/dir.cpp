#include "virari/host/dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>

namespace virari::host {

// Whether the entry stands for a directory.  File systems that give no type in the entry, and
// symbolic links, are asked what the name leads to; a name that cannot be looked up (a dangling
// link, an entry gone meanwhile) is not a directory.
static bool is_directory(DIR* dir, const dirent* entry) {
    if (entry->d_type == DT_DIR) return true;
    if (entry->d_type != DT_UNKNOWN && entry->d_type != DT_LNK) return false;
    struct stat st {};
    if (fstatat(dirfd(dir), entry->d_name, &st, 0) != 0) return false;
    return S_ISDIR(st.st_mode);
}

bool nth_plain_entry(std::int64_t index, char* name) {
    if (index < 0) return false;  // numbering starts at 0: the walk would run out first
    DIR* dir = opendir(".");
    if (!dir) return false;
    std::int64_t number = 0;
    bool found = false;
    while (const dirent* entry = readdir(dir)) {
        if (is_directory(dir, entry)) continue;
        if (number++ != index) continue;
        const std::size_t len = strnlen(entry->d_name, DIR_NAME_MAX);
        std::memcpy(name, entry->d_name, len);
        name[len] = '\0';
        found = true;
        break;
    }
    closedir(dir);
    return found;
}

}  // namespace virari::host
