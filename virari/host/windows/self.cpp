#include "virari/host/self.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdlib>
#include <vector>

namespace virari::host {

// The tools open files through the C runtime's narrow (ANSI) calls, so the path is asked for in
// the same code page.
std::string executable_path() {
    std::vector<char> buf(MAX_PATH);
    for (;;) {
        const DWORD n = GetModuleFileNameA(nullptr, buf.data(), DWORD(buf.size()));
        if (n == 0) return {};
        if (n < buf.size()) return std::string(buf.data(), n);
        if (buf.size() >= 32768) return {};  // the longest path Windows has
        buf.resize(buf.size() * 2);          // cut short: try a longer buffer
    }
}

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

void set_binary_mode(std::FILE* stream) {
    _setmode(_fileno(stream), _O_BINARY);
}

}  // namespace virari::host
