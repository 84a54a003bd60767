// virari-dis: lists a ZRE executable as assembly source.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "virari/profile/debug_map.h"
#include "tools/common/tool_support.h"
#include "tools/dis/disassembler.h"
#include "virari/core/printable.h"
#include "virari/loader/zre.h"

namespace {

const char* const USAGE = "usage: virari-dis [-o LISTING.s] PROGRAM.zre\n";

const char* const HELP =
    "Prints the header and a listing of a ZR-32 or TUQ-VM32 executable; the listing\n"
    "assembles back into the same file with virari-asm.\n"
    "  -o FILE     write the listing to FILE; - is standard output (the default)\n"
    "  PROGRAM     the executable; - is standard input\n"
    "  --help, -h  this text\n"
    "  --version   the version\n";

// Returns 1 so that main can hand the result straight back as its exit status.
int usage_error(const std::string& message) {
    std::fprintf(stderr, "virari-dis: %s\n%s", message.c_str(), USAGE);
    return 1;
}

// Reads the program into `bytes`; false after a message.
bool read_program(const std::string& path, std::vector<std::uint8_t>& bytes) {
    if (path == "-") {
        if (!virari::tools::read_stdin(bytes)) {
            std::fprintf(stderr, "virari-dis: cannot read standard input: %s\n",
                         std::strerror(errno));
            return false;
        }
        if (bytes.size() > virari::ZRE_MAX_FILE) bytes.resize(0);  // too big: not a program
        return true;
    }
    // Zeroed so that a stale errno from an earlier call cannot pass for the reason of this
    // failure: if it is still 0 after CannotOpen, the message falls back to EISDIR.
    errno = 0;
    const virari::LoadError error = virari::read_zre_file(path.c_str(), bytes);
    if (error == virari::LoadError::CannotOpen) {
        // fopen leaves its reason in errno; an opened directory is refused afterwards.
        std::fprintf(stderr, "virari-dis: cannot open %s: %s\n", virari::printable(path).c_str(),
                     std::strerror(errno ? errno : EISDIR));
        return false;
    }
    if (error == virari::LoadError::Silent) {
        std::fprintf(stderr, "virari-dis: cannot read %s\n", virari::printable(path).c_str());
        return false;
    }
    if (error != virari::LoadError::None) bytes.clear();  // check_zre then names the fault
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string path, output_path = "-";
    // Kept apart from path, since an empty argument is also a program name: a second one after it
    // must still be refused.
    bool have_path = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Arguments take effect in order, so this ends the run before anything after it is
        // checked, while a bad option before it has already returned 1.
        if (arg == "-h" || arg == "--help") {
            std::printf("%s%s", USAGE, HELP);
            return 0;
        }
        if (arg == "--version") {
            std::fputs(virari::tools::version_line("virari-dis").c_str(), stdout);
            return 0;
        }
        if (arg == "-o") {
            if (i + 1 >= argc) return usage_error("-o needs a file name");
            // Taking the value here steps over it, so a name that starts with a dash, or the lone
            // - for standard output, is never read as an option. A repeated -o replaces the
            // earlier name.
            output_path = argv[++i];
        } else if (arg.size() > 1 && arg[0] == '-') {
            // A lone - has size 1 and so does not come here; it becomes the program path, meaning
            // standard input.
            return usage_error("unknown option " + arg);
        } else if (!have_path) {
            path = arg, have_path = true;
        } else {
            return usage_error("more than one program");
        }
    }
    if (!have_path) {
        std::fputs(USAGE, stderr);
        return 1;
    }
    const std::string name = path == "-" ? "<stdin>" : path;
    std::vector<std::uint8_t> bytes;
    if (!read_program(path, bytes)) return 1;
    // Zeroed because header.target is read below even when check_zre fails.
    virari::ExeHeader header{};
    const virari::LoadError error = virari::check_zre(bytes, &header);
    if (error != virari::LoadError::None) {
        std::fprintf(stderr, "virari-dis: %s\n",
                     virari::load_error_text(error, name.c_str(), header.target).c_str());
        return 1;
    }
    // The assembler's map beside the program (virari-asm -g) gives the places their own names.
    virari::DebugMap map;
    if (path != "-") {
        const std::string map_path = virari::tools::with_extension(path, ".map");
        // The trial open keeps a missing map silent, as it is optional; only one that opens but
        // cannot be read gets a message, and the listing is still made.
        if (std::FILE* probe = std::fopen(map_path.c_str(), "rb")) {
            std::fclose(probe);
            const std::string why = virari::read_map(map_path, map);
            if (!why.empty()) std::fprintf(stderr, "virari-dis: %s (left out)\n", why.c_str());
        }
    }
    // The whole listing is built before the output is opened, so a program refused above leaves an
    // existing output file as it was.
    const std::string listing = virari::tools::disassemble(bytes, header, name, map.labels);
    std::FILE* out = stdout;
    if (output_path != "-" && !(out = std::fopen(output_path.c_str(), "wb"))) {
        std::fprintf(stderr, "virari-dis: cannot write %s: %s\n",
                     virari::printable(output_path).c_str(), std::strerror(errno));
        return 1;
    }
    const bool written = std::fwrite(listing.data(), 1, listing.size(), out) == listing.size();
    // Buffered bytes may reach the file only here, so a full disk can show up now although fwrite
    // counted every byte. Both results are taken before either is tested, so that the file is
    // closed after a short write too.
    const bool closed = out == stdout ? std::fflush(out) == 0 : std::fclose(out) == 0;
    if (written && closed) return 0;
    std::fprintf(stderr, "virari-dis: cannot write %s\n",
                 output_path == "-" ? "standard output" : virari::printable(output_path).c_str());
    return 1;
}
