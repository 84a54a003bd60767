// virari-dis: lists a ZRE executable as assembly source.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/dis/disassembler.h"
#include "virari/loader/zre.h"

int main(int argc, char** argv) {
    if (argc == 2 && (!std::strcmp(argv[1], "-h") || !std::strcmp(argv[1], "--help"))) {
        std::fputs(
            "usage: virari-dis PROGRAM.zre\n"
            "Prints the header and a listing of a ZR-32 or TUQ-VM32 executable; the listing\n"
            "assembles back into the same file with virari-asm.\n",
            stdout);
        return 0;
    }
    if (argc != 2) {
        std::fputs("usage: virari-dis PROGRAM.zre\n", stderr);
        return 1;
    }
    const char* path = argv[1];
    std::vector<std::uint8_t> bytes;
    virari::ExeHeader header{};
    virari::LoadError error = virari::read_zre_file(path, bytes);
    if (error == virari::LoadError::None) error = virari::check_zre(bytes, &header);
    if (error == virari::LoadError::Silent) {
        std::fprintf(stderr, "virari-dis: cannot read %s\n", path);
        return 1;
    }
    if (error != virari::LoadError::None) {
        std::fprintf(stderr, "virari-dis: %s\n",
                     virari::load_error_text(error, path, header.target).c_str());
        return 1;
    }
    const std::string listing = virari::tools::disassemble(bytes, header, path);
    std::fwrite(listing.data(), 1, listing.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}
