#include "virari/host/dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "virari/host/posix/dir_entry.h"

namespace virari::host {

bool entry_is_directory(int dir_fd, const char* name, unsigned char type) {
    if (type == DT_DIR) return true;
    if (type != DT_UNKNOWN && type != DT_LNK) return false;
    struct stat st {};
    if (fstatat(dir_fd, name, &st, 0) != 0) return false;  // follows links
    return S_ISDIR(st.st_mode);
}

bool walk_dir(const char* dir_path, DirVisitor visit, void* context) {
    DIR* dir = opendir(dir_path ? dir_path : ".");
    if (!dir) return false;
    while (const dirent* found = readdir(dir)) {
        const DirEntry entry{found->d_name,
                             entry_is_directory(dirfd(dir), found->d_name, found->d_type)};
        if (!visit(entry, context)) break;
    }
    closedir(dir);
    return true;
}

bool is_directory_stream(std::FILE* f) {
    struct stat st {};
    return fstat(fileno(f), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace virari::host
