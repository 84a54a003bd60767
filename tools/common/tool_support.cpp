#include "tools/common/tool_support.h"

#include <filesystem>
#include <system_error>

#include "virari/frontend/options.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#endif

#ifndef VIRARI_INSTALLED_INCLUDE_DIR
#define VIRARI_INSTALLED_INCLUDE_DIR ""
#endif

namespace virari::tools {
namespace {

std::filesystem::path own_path() {
#ifdef _WIN32
    char buf[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, buf, sizeof buf);
    if (n == 0 || n >= sizeof buf) return {};
    return std::filesystem::path(std::string(buf, n));
#else
    std::error_code ec;
    const std::filesystem::path p = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : p;
#endif
}

}  // namespace

std::string with_extension(const std::string& path, const char* extension) {
    const std::size_t slash = path.find_last_of("/\\");
    const std::size_t dot = path.rfind('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
        return path.substr(0, dot) + extension;
    return path + extension;
}

std::string version_line(const char* name) {
    return std::string(name) + " " + VERSION + "\n";
}

void set_binary(std::FILE* stream) {
#ifdef _WIN32
    _setmode(_fileno(stream), _O_BINARY);
#else
    (void)stream;
#endif
}

bool read_stdin(std::vector<std::uint8_t>& bytes) {
    set_binary(stdin);
    std::uint8_t buf[65536];
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, stdin)) > 0) bytes.insert(bytes.end(), buf, buf + n);
    return std::ferror(stdin) == 0;
}

std::string installed_include_dir() {
    const std::filesystem::path self = own_path();
    if (!self.empty()) {
        std::error_code ec;
        const std::filesystem::path beside =
            self.parent_path().parent_path() / "share" / "virari" / "include";
        if (std::filesystem::is_directory(beside, ec)) return beside.string();
    }
    return VIRARI_INSTALLED_INCLUDE_DIR;
}

}  // namespace virari::tools
