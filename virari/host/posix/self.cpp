#include "virari/host/self.h"

#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace virari::host {

std::string executable_path() {
    // Linux names the executable in /proc; where there is no /proc the caller falls back on the
    // configured folders.
    std::vector<char> buf(4096);
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0) return {};
        if (std::size_t(n) < buf.size()) return std::string(buf.data(), std::size_t(n));
        if (buf.size() >= (std::size_t{1} << 20)) return {};
        buf.resize(buf.size() * 2);  // cut short: try a longer buffer
    }
}

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

void set_binary_mode(std::FILE*) {}  // POSIX streams never translate

}  // namespace virari::host
