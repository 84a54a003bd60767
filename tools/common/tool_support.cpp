/*
 * Helpers for file names, binary standard streams and finding the include folder, each usable on
 * its own. The include folder is looked up on every call, from the most specific setting to the
 * one fixed at build time.
 */
#include "tools/common/tool_support.h"

#include <filesystem>
#include <system_error>

#include "virari/frontend/options.h"
#include "virari/host/self.h"

#ifndef VIRARI_INSTALLED_INCLUDE_DIR
#define VIRARI_INSTALLED_INCLUDE_DIR ""
#endif

namespace virari::tools {

std::string with_extension(const std::string& path, const char* extension) {
    const std::size_t slash = path.find_last_of("/\\");
    const std::size_t dot = path.rfind('.');
    // A dot before the last separator belongs to a folder: a.b/prog becomes a.b/prog.zre, not
    // a.zre.
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
        return path.substr(0, dot) + extension;
    return path + extension;
}

std::string version_line(const char* name) {
    return std::string(name) + " " + VERSION + "\n";
}

void set_binary(std::FILE* stream) {
    host::set_binary_mode(stream);
}

bool read_stdin(std::vector<std::uint8_t>& bytes) {
    set_binary(stdin);
    std::uint8_t buf[65536];
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, stdin)) > 0) bytes.insert(bytes.end(), buf, buf + n);
    // fread returns 0 both at the end of input and on an error, and only ferror tells them apart.
    // Bytes read before an error stay in the vector.
    return std::ferror(stdin) == 0;
}

std::string installed_include_dir() {
    const std::string chosen = host::environment("VIRARI_INCLUDE");
    if (!chosen.empty()) return chosen;
    // Relative to the program first, so that an installed tree works wherever it is moved or
    // unpacked: PREFIX/bin/virari-asm finds PREFIX/share/virari/include, and in the Windows zip
    // virari-asm.exe finds the include folder beside it.
    const std::string self = host::executable_path();
    if (!self.empty()) {
        // With an error code, is_directory reports a failed lookup as false instead of throwing,
        // so the next candidate is tried.
        std::error_code ec;
        const std::filesystem::path bin = std::filesystem::path(self).parent_path();
        for (const std::filesystem::path& candidate :
             {bin.parent_path() / "share" / "virari" / "include", bin / "include"}) {
            if (std::filesystem::is_directory(candidate, ec)) return candidate.string();
        }
    }
    return VIRARI_INSTALLED_INCLUDE_DIR;
}

}  // namespace virari::tools
