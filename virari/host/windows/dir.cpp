#include "virari/host/dir.h"

#include <sys/stat.h>
#include <windows.h>

#include <string>

namespace virari::host {

bool walk_dir(const char* dir, DirVisitor visit, void* context) {
    WIN32_FIND_DATAA found;
    const std::string pattern = dir ? std::string(dir) + "\\*" : std::string("*");
    HANDLE walk = FindFirstFileA(pattern.c_str(), &found);
    if (walk == INVALID_HANDLE_VALUE) return false;
    do {
        // The directory attribute marks "." and ".." too.
        const DirEntry entry{found.cFileName,
                             (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0};
        if (!visit(entry, context)) break;
    } while (FindNextFileA(walk, &found));
    FindClose(walk);
    return true;
}

bool is_directory_stream(std::FILE* f) {
    // The C runtime refuses to open a directory; this only makes sure of it.
    struct _stat64 st {};
    return _fstat64(_fileno(f), &st) == 0 && (st.st_mode & _S_IFDIR) != 0;
}

}  // namespace virari::host
