#include "virari/host/dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "virari/host/posix/beneath.h"
#include "virari/host/posix/dir_entry.h"

namespace virari::host {

bool entry_is_directory(int dir_fd, const char* name, unsigned char type) {
    if (type == DT_DIR) return true;
    if (type != DT_UNKNOWN && type != DT_LNK) return false;
    struct stat st {};
    if (fstatat(dir_fd, name, &st, 0) != 0) return false;  // follows links
    return S_ISDIR(st.st_mode);
}

// A root's listing: its entries through the root's own descriptor, and a link among them is a
// directory when it leads to one inside the root (never looked up outside it).
static DIR* open_listing(const char* root) {
    if (!root) return opendir(".");
    const int fd = open_root_for_listing(root);
    DIR* dir = fd >= 0 ? fdopendir(fd) : nullptr;
    if (!dir && fd >= 0) (void)::close(fd);
    return dir;
}

bool walk_dir(const char* root, DirVisitor visit, void* context) {
    DIR* dir = open_listing(root);
    if (!dir) return false;
    while (const dirent* found = readdir(dir)) {
        const bool maybe_link = found->d_type == DT_LNK || found->d_type == DT_UNKNOWN;
        const bool directory = root && maybe_link
                                   ? is_directory_beneath(root, found->d_name)
                                   : entry_is_directory(dirfd(dir), found->d_name, found->d_type);
        const DirEntry entry{found->d_name, directory};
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
