// Guest paths beneath a root on Windows.  Win32 has no open relative to a directory handle, so a
// path is built one component at a time from the root: ".." stops there, and a component that
// could name something else than a file of that name (a drive, a device, a stream, a wildcard)
// is refused.  Every directory on the way must be a plain one, and what is opened in the end is
// opened as itself (a reparse point is refused, never followed) and must lie beneath the root by
// the system's own final path: a link or junction that slipped in meanwhile leads nowhere.
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "virari/host/confined.h"
#include "virari/host/windows_names.h"

namespace virari::host {

static bool is_separator(char c) {
    return c == '/' || c == '\\';
}

static char upper(char c) {
    return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}

// The components of `path` that remain once "." and ".." are taken (".." stops at the root);
// false when one of them is refused.
static bool components(const char* path, std::vector<std::string>& parts) {
    std::string name;
    for (const char* p = path;; ++p) {
        if (*p != '\0' && !is_separator(*p)) {
            name += *p;
            continue;
        }
        if (name == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!name.empty() && name != ".") {
            if (!plain_component(name)) return false;
            parts.push_back(name);
        }
        name.clear();
        if (*p == '\0') return true;
    }
}

// The path of the first `count` parts beneath the root.
static std::string joined(const char* root, const std::vector<std::string>& parts,
                          std::size_t count) {
    std::string full = root;
    for (std::size_t i = 0; i < count; ++i) full += "\\" + parts[i];
    return full;
}

// Every directory before the last part exists and is a plain directory, no link or junction.
static bool plain_directories(const char* root, const std::vector<std::string>& parts) {
    for (std::size_t i = 1; i < parts.size(); ++i) {
        const DWORD attributes = GetFileAttributesA(joined(root, parts, i).c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY) ||
            (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
            return false;
    }
    return true;
}

// The system's path of an open file or directory, without the "\\?\" prefix.
static std::string final_path(HANDLE h) {
    char buf[MAX_PATH * 4];
    const DWORD n = GetFinalPathNameByHandleA(h, buf, sizeof buf, FILE_NAME_NORMALIZED);
    if (n == 0 || n >= sizeof buf) return {};
    std::string path(buf, n);
    if (path.compare(0, 8, "\\\\?\\UNC\\") == 0) return "\\\\" + path.substr(8);
    if (path.compare(0, 4, "\\\\?\\") == 0) return path.substr(4);
    return path;
}

static bool same_text(const std::string& a, const std::string& b, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (upper(a[i]) != upper(b[i])) return false;
    return true;
}

// The root's own final path, looked up once per root.
static const std::string& root_final_path(const char* root) {
    static std::string for_root, final;
    if (for_root == root) return final;
    for_root = root;
    const HANDLE h = CreateFileA(root, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    final = h == INVALID_HANDLE_VALUE ? std::string() : final_path(h);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    return final;
}

// Whether the open `h` lies strictly beneath the root, by the system's final paths.
static bool beneath_root(const char* root, HANDLE h) {
    const std::string& top = root_final_path(root);
    const std::string path = final_path(h);
    return !top.empty() && path.size() > top.size() + 1 && same_text(path, top, top.size()) &&
           path[top.size()] == '\\';
}

static bool delete_by_handle(HANDLE h) {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    return SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition);
}

// Opens the entry `parts` names as itself, and keeps it only when it is beneath the root and no
// reparse point; `directory` says whether a directory is what is wanted.
static HANDLE open_entry(const char* root, const std::vector<std::string>& parts, DWORD access,
                         DWORD disposition, bool directory) {
    if (parts.empty() || !plain_directories(root, parts)) return INVALID_HANDLE_VALUE;
    const DWORD flags = FILE_FLAG_OPEN_REPARSE_POINT |
                        (directory ? FILE_FLAG_BACKUP_SEMANTICS : FILE_ATTRIBUTE_NORMAL);
    // Shared as a POSIX host shares its files (see file.cpp).
    const std::string full = joined(root, parts, parts.size());
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    const DWORD first = disposition == OPEN_ALWAYS ? OPEN_EXISTING : disposition;
    HANDLE h = CreateFileA(full.c_str(), access, share, nullptr, first, flags, nullptr);
    // A missing file is made only where nothing carries its name: making it through a dangling
    // link would put it wherever the link points, before any check could look.
    bool made = false;
    if (h == INVALID_HANDLE_VALUE && disposition == OPEN_ALWAYS &&
        GetLastError() == ERROR_FILE_NOT_FOUND) {
        h = CreateFileA(full.c_str(), access | DELETE, share, nullptr, CREATE_NEW, flags, nullptr);
        made = h != INVALID_HANDLE_VALUE;
    }
    if (h == INVALID_HANDLE_VALUE) return h;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
        (!directory && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) ||
        !beneath_root(root, h)) {
        // A directory swapped for a junction between the look and the open: what was made
        // through it goes again.
        if (made) delete_by_handle(h);
        CloseHandle(h);
        return INVALID_HANDLE_VALUE;
    }
    return h;
}

std::string absolute_directory(const char* dir) {
    const HANDLE h = CreateFileA(dir, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return {};
    BY_HANDLE_FILE_INFORMATION info{};
    const bool directory =
        GetFileInformationByHandle(h, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    std::string path = directory ? final_path(h) : std::string();
    CloseHandle(h);
    return path;
}

bool open_beneath(const char* root, const char* path, OpenMode mode, OpenedFile& file) {
    const std::size_t length = std::strlen(path);
    std::vector<std::string> parts;
    if (length > 0 && is_separator(path[length - 1])) return false;  // names a directory
    if (!components(path, parts)) return false;
    DWORD access = GENERIC_READ;
    DWORD disposition = OPEN_EXISTING;
    if (mode == OpenMode::Write) {
        // Emptied only once it is known to lie beneath the root.
        access = GENERIC_WRITE;
        disposition = OPEN_ALWAYS;
    } else if (mode == OpenMode::Append) {
        access = FILE_APPEND_DATA;
        disposition = OPEN_ALWAYS;
    }
    const HANDLE h = open_entry(root, parts, access, disposition, false);
    if (h == INVALID_HANDLE_VALUE) return false;
    if (mode == OpenMode::Write && !SetEndOfFile(h)) {
        CloseHandle(h);
        return false;
    }
    file.handle = reinterpret_cast<FileHandle>(h);
    file.regular = GetFileType(h) == FILE_TYPE_DISK;
    return true;
}

bool remove_beneath(const char* root, const char* path) {
    std::vector<std::string> parts;
    if (!components(path, parts)) return false;
    // As the C runtime's remove: files only.  Deleted through the handle that was checked.
    const HANDLE h = open_entry(root, parts, DELETE, OPEN_EXISTING, false);
    if (h == INVALID_HANDLE_VALUE) return false;
    const bool deleted = delete_by_handle(h);
    CloseHandle(h);
    return deleted;
}

// Renames the open `source` to the path `to`, not replacing an existing entry: the file that
// was checked moves, whatever carries its old name by now.
static bool rename_handle(HANDLE source, const std::string& to) {
    const int chars = MultiByteToWideChar(CP_ACP, 0, to.c_str(), -1, nullptr, 0);
    if (chars <= 0) return false;
    std::vector<unsigned char> record(sizeof(FILE_RENAME_INFO) + std::size_t(chars) * 2);
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(record.data());
    info->ReplaceIfExists = FALSE;
    info->RootDirectory = nullptr;
    info->FileNameLength = DWORD(chars - 1) * 2;  // in bytes, without the terminator
    MultiByteToWideChar(CP_ACP, 0, to.c_str(), -1, info->FileName, chars);
    return SetFileInformationByHandle(source, FileRenameInfo, info, DWORD(record.size())) != 0;
}

bool rename_beneath(const char* root, const char* from, const char* to) {
    std::vector<std::string> old_parts;
    std::vector<std::string> new_parts;
    if (!components(from, old_parts) || !components(to, new_parts) || new_parts.empty())
        return false;
    // The new name's directory: the root itself, or a plain directory beneath it.
    const std::vector<std::string> new_dir(new_parts.begin(), new_parts.end() - 1);
    if (!new_dir.empty()) {
        const HANDLE dir = open_entry(root, new_dir, 0, OPEN_EXISTING, true);
        if (dir == INVALID_HANDLE_VALUE) return false;
        CloseHandle(dir);
    }
    const HANDLE source = open_entry(root, old_parts, DELETE, OPEN_EXISTING, true);
    if (source == INVALID_HANDLE_VALUE) return false;
    // As the C runtime's rename: an existing new name is not replaced.  Win32 takes the new
    // name as a path: its directory was checked just above.
    const bool renamed = rename_handle(source, joined(root, new_parts, new_parts.size()));
    CloseHandle(source);
    return renamed;
}

bool file_size(FileHandle h, std::uint64_t& size) {
    LARGE_INTEGER n{};
    if (!GetFileSizeEx(reinterpret_cast<HANDLE>(h), &n)) return false;
    size = std::uint64_t(n.QuadPart);
    return true;
}

}  // namespace virari::host
