// Guest paths beneath a root on POSIX hosts.  The root is opened once and every path is resolved
// from that descriptor at the moment of the call; removes and renames act on the name inside
// the resolved parent directory's descriptor, so no path string is ever looked up twice.
#include "virari/host/posix/beneath.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#if defined(__linux__)
#include <linux/openat2.h>
#endif

#include "virari/host/confined.h"

namespace virari::host {

namespace {

// Symbolic links followed in one resolution before it is refused, as the kernel's own limit.
constexpr int MAX_LINKS = 40;

// The chain of directories a walk stands in, the root first (not owned); closes the rest.
struct DirChain {
    int root_fd;
    std::vector<int> below;  // opened by the walk, innermost last
    ~DirChain() {
        for (const int fd : below) (void)::close(fd);
    }
    int current() const { return below.empty() ? root_fd : below.back(); }
    void up() {  // ".." stops at the root
        if (below.empty()) return;
        (void)::close(below.back());
        below.pop_back();
    }
    void back_to_root() {
        for (const int fd : below) (void)::close(fd);
        below.clear();
    }
};

}  // namespace

static int retry_open_at(int dir_fd, const char* name, int flags, unsigned mode) {
    int fd;
    do {
        fd = ::openat(dir_fd, name, flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// The text of the symbolic link open (O_PATH | O_NOFOLLOW) as `link_fd`: the link that was
// looked at, not whatever carries its name by now.
static bool read_link(int link_fd, std::string& text) {
    char buf[PATH_MAX];
    const ssize_t n = ::readlinkat(link_fd, "", buf, sizeof buf);
    if (n <= 0 || std::size_t(n) >= sizeof buf) return false;
    text.assign(buf, std::size_t(n));
    return true;
}

// Steps past the component of `path` at `pos` (and the slashes after it); returns it.
static std::string next_component(const std::string& path, std::size_t& pos) {
    while (pos < path.size() && path[pos] == '/') ++pos;
    const std::size_t start = pos;
    while (pos < path.size() && path[pos] != '/') ++pos;
    std::string name = path.substr(start, pos - start);
    while (pos < path.size() && path[pos] == '/') ++pos;
    return name;
}

int open_in_root_by_walk(int root_fd, const char* path_text, int flags, unsigned mode) {
    std::string path = path_text;
    if (path.empty()) {
        errno = ENOENT;
        return -1;
    }
    DirChain chain{root_fd, {}};
    std::size_t pos = 0;
    int links = 0;
    for (;;) {
        if (pos == 0 && !path.empty() && path[0] == '/') chain.back_to_root();
        const std::string name = next_component(path, pos);
        const bool last = pos >= path.size();
        // "name/" at the end must be a directory, as the kernel has it.
        const bool slash_after = !name.empty() && path[pos - 1] == '/';
        if (name == "..") chain.up();
        if (name.empty() || name == "." || name == "..") {
            if (!last) continue;
            // The path ends in a directory of the chain: opened as itself.
            return retry_open_at(chain.current(), ".", flags & ~(O_CREAT | O_TRUNC), mode);
        }
        // Opened as it stands: a link comes back as the link itself, never as what it names.
        const int fd = retry_open_at(chain.current(), name.c_str(), O_PATH | O_NOFOLLOW, 0);
        if (fd < 0 && !(last && errno == ENOENT && (flags & O_CREAT))) return -1;
        struct stat st {};
        if (fd >= 0 && fstat(fd, &st) != 0) {
            (void)::close(fd);
            return -1;
        }
        if (fd >= 0 && S_ISLNK(st.st_mode)) {
            std::string target;
            const bool read = read_link(fd, target);
            (void)::close(fd);
            if (!read || ++links > MAX_LINKS) {
                errno = ELOOP;
                return -1;
            }
            // Resolved from where the link stands; what followed the link follows its target.
            if (!last) {
                target += '/';
                target.append(path, pos, std::string::npos);
            } else if (slash_after) {
                target += '/';
            }
            path = std::move(target);
            pos = 0;
            continue;
        }
        if (!last) {
            if (!S_ISDIR(st.st_mode)) {
                (void)::close(fd);
                errno = ENOTDIR;
                return -1;
            }
            chain.below.push_back(fd);
            continue;
        }
        if (fd >= 0) (void)::close(fd);
        // The last component: a link swapped in since the look above is refused (ELOOP), never
        // followed.
        return retry_open_at(chain.current(), name.c_str(),
                             flags | O_NOFOLLOW | (slash_after ? O_DIRECTORY : 0), mode);
    }
}

int open_in_root_by_kernel(int root_fd, const char* path, int flags, unsigned mode) {
#if defined(__linux__) && defined(SYS_openat2)
    open_how how{};
    how.flags = std::uint64_t(flags | O_CLOEXEC);
    how.mode = (flags & O_CREAT) ? mode : 0;  // the kernel refuses a mode it would not use
    how.resolve = RESOLVE_IN_ROOT | RESOLVE_NO_MAGICLINKS;
    // EAGAIN: a rename elsewhere raced a ".." step; the kernel asks for another try.
    for (int tries = 0; tries < 64; ++tries) {
        const long fd = ::syscall(SYS_openat2, root_fd, path, &how, sizeof how);
        if (fd >= 0) return int(fd);
        if (errno != EINTR && errno != EAGAIN) return -1;
    }
    return -1;
#else
    (void)root_fd, (void)path, (void)flags, (void)mode;
    errno = ENOSYS;
    return -1;
#endif
}

// Set once the kernel has answered that it has no openat2: the walk from then on.
static bool kernel_lacks_openat2;

static int open_in_root(int root_fd, const char* path, int flags, unsigned mode) {
    if (!kernel_lacks_openat2) {
        const int fd = open_in_root_by_kernel(root_fd, path, flags, mode);
        if (fd >= 0 || errno != ENOSYS) return fd;
        kernel_lacks_openat2 = true;
    }
    return open_in_root_by_walk(root_fd, path, flags, mode);
}

// The root, open for the whole process: a path is resolved from it, not from its name.
static int root_descriptor(const char* root) {
    static int fd = -1;
    static std::string opened_path;
    if (fd >= 0 && opened_path == root) return fd;
    if (fd >= 0) (void)::close(fd);
    fd = retry_open_at(AT_FDCWD, root, O_PATH | O_DIRECTORY, 0);
    opened_path = fd >= 0 ? root : "";
    return fd;
}

int open_root_for_listing(const char* root) {
    const int root_fd = root_descriptor(root);
    return root_fd < 0 ? -1 : retry_open_at(root_fd, ".", O_RDONLY | O_DIRECTORY, 0);
}

bool is_directory_beneath(const char* root, const char* name) {
    const int root_fd = root_descriptor(root);
    const int fd = root_fd < 0 ? -1 : open_in_root(root_fd, name, O_PATH, 0);
    struct stat st {};
    const bool directory = fd >= 0 && fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
    if (fd >= 0) (void)::close(fd);
    return directory;
}

std::string absolute_directory(const char* dir) {
    char resolved[PATH_MAX];
    struct stat st {};
    if (!::realpath(dir, resolved) || ::stat(resolved, &st) != 0 || !S_ISDIR(st.st_mode)) return {};
    return resolved;
}

bool open_beneath(const char* root, const char* path, OpenMode mode, OpenedFile& file) {
    const int root_fd = root_descriptor(root);
    if (root_fd < 0) return false;
    return take_opened(open_in_root(root_fd, path, open_flags(mode), 0666), file);
}

namespace {
// The directory that holds a guest-named entry, open, and the entry's name in it.
struct ParentAndName {
    int dir_fd = -1;
    std::string name;
    ~ParentAndName() {
        if (dir_fd >= 0) (void)::close(dir_fd);
    }
};
}  // namespace

// Splits `path` at its last component and opens the directory before it.  The root itself
// and names that are no entry ("", ".", "..") cannot be removed or renamed.
static bool open_parent(int root_fd, const char* path, ParentAndName& out) {
    std::string dir = path;
    while (!dir.empty() && dir.back() == '/') dir.pop_back();
    const std::size_t slash = dir.rfind('/');
    out.name = slash == std::string::npos ? dir : dir.substr(slash + 1);
    if (out.name.empty() || out.name == "." || out.name == "..") return false;
    dir = slash == std::string::npos ? std::string(".") : dir.substr(0, slash + 1);
    out.dir_fd = open_in_root(root_fd, dir.c_str(), O_PATH | O_DIRECTORY, 0);
    return out.dir_fd >= 0;
}

bool remove_beneath(const char* root, const char* path) {
    const int root_fd = root_descriptor(root);
    ParentAndName entry;
    if (root_fd < 0 || !open_parent(root_fd, path, entry)) return false;
    // As the C library's remove: a file, or else an empty directory.
    if (::unlinkat(entry.dir_fd, entry.name.c_str(), 0) == 0) return true;
    return errno == EISDIR && ::unlinkat(entry.dir_fd, entry.name.c_str(), AT_REMOVEDIR) == 0;
}

bool rename_beneath(const char* root, const char* from, const char* to) {
    const int root_fd = root_descriptor(root);
    ParentAndName old_entry;
    ParentAndName new_entry;
    if (root_fd < 0 || !open_parent(root_fd, from, old_entry) ||
        !open_parent(root_fd, to, new_entry))
        return false;
    return ::renameat(old_entry.dir_fd, old_entry.name.c_str(), new_entry.dir_fd,
                      new_entry.name.c_str()) == 0;
}

bool file_size(FileHandle h, std::uint64_t& size) {
    struct stat st {};
    if (fstat(int(h), &st) != 0) return false;
    size = std::uint64_t(st.st_size);
    return true;
}

}  // namespace virari::host
