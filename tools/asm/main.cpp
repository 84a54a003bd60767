// virari-asm: assembles one source file into a ZRE executable.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "tools/asm/assembler.h"

namespace {

const char* const USAGE =
    "usage: virari-asm SOURCE.s [-o PROGRAM.zre]\n"
    "Assembles ZR-32 (.target zr32) or TUQ-VM32 (.target vm32) source into a ZRE executable.\n"
    "Without -o the output is SOURCE with the extension .zre.\n";

std::string default_output(const std::string& source) {
    const std::size_t slash = source.rfind('/');
    const std::size_t dot = source.rfind('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
        return source.substr(0, dot) + ".zre";
    return source + ".zre";
}

}  // namespace

int main(int argc, char** argv) {
    std::string source_path, output_path;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "-h") || !std::strcmp(argv[i], "--help")) {
            std::fputs(USAGE, stdout);
            return 0;
        }
        if (!std::strcmp(argv[i], "-o") && i + 1 < argc) {
            output_path = argv[++i];
        } else if (argv[i][0] == '-' && argv[i][1] != '\0') {
            std::fprintf(stderr, "virari-asm: unknown option %s\n%s", argv[i], USAGE);
            return 1;
        } else if (source_path.empty()) {
            source_path = argv[i];
        } else {
            std::fprintf(stderr, "virari-asm: more than one source file\n%s", USAGE);
            return 1;
        }
    }
    if (source_path.empty()) {
        std::fputs(USAGE, stderr);
        return 1;
    }
    if (output_path.empty()) output_path = default_output(source_path);

    std::ifstream in(source_path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "virari-asm: cannot open %s\n", source_path.c_str());
        return 1;
    }
    std::ostringstream text;
    text << in.rdbuf();
    const virari::tools::AsmOutput result = virari::tools::assemble(text.str(), source_path);
    if (!result.errors.empty()) {
        for (const std::string& e : result.errors) std::fprintf(stderr, "%s\n", e.c_str());
        return 1;
    }
    std::FILE* out = std::fopen(output_path.c_str(), "wb");
    if (!out) {
        std::fprintf(stderr, "virari-asm: cannot write %s\n", output_path.c_str());
        return 1;
    }
    const bool written =
        std::fwrite(result.bytes.data(), 1, result.bytes.size(), out) == result.bytes.size();
    if (std::fclose(out) != 0 || !written) {
        std::remove(output_path.c_str());
        std::fprintf(stderr, "virari-asm: cannot write %s\n", output_path.c_str());
        return 1;
    }
    return 0;
}
