#include "virari/host/dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>

namespace virari::host {

bool entry_is_directory(int dir_fd, const char* name, unsigned char type) {
    if (type == DT_DIR) return true;
    if (type != DT_UNKNOWN && type != DT_LNK) return false;
    struct stat st {};
    if (fstatat(dir_fd, name, &st, 0) != 0) return false;  // follows links
    return S_ISDIR(st.st_mode);
}

bool nth_plain_entry(std::int64_t index, char* name) {
    if (index < 0) return false;  // numbering starts at 0: the walk would run out first
    DIR* dir = opendir(".");
    if (!dir) return false;
    std::int64_t number = 0;
    bool found = false;
    while (const dirent* entry = readdir(dir)) {
        if (entry_is_directory(dirfd(dir), entry->d_name, entry->d_type)) continue;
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

bool is_directory_stream(std::FILE* f) {
    struct stat st {};
    return fstat(fileno(f), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace virari::host
