// virari-asm: assembles one source file into a ZRE executable.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/asm/assembler.h"
#include "tools/asm/source.h"
#include "tools/common/tool_support.h"
#include "virari/core/printable.h"

namespace {

const char* const USAGE =
    "usage: virari-asm [-I DIR]... [-o PROGRAM.zre] [-g] [-l LISTING] SOURCE.s\n";

void print_help(const std::string& include_dir) {
    std::printf(
        "%s"
        "Assembles ZR-32 (.target zr32) or TUQ-VM32 (.target vm32) source into a ZRE executable.\n"
        "  -o FILE     the executable to write; - is standard output (default: SOURCE with the\n"
        "              extension .zre, or standard output when SOURCE is -)\n"
        "  -I DIR      look for .include files in DIR, after the including file's folder;\n"
        "              the include library comes last (%s;\n"
        "              VIRARI_INCLUDE names another)\n"
        "  -g          also write the map for virari-dbg and virari-dis: PROGRAM.map beside\n"
        "              the executable, with its labels and the source line of each address\n"
        "  -l FILE     also write a listing: address, bytes and source line of each statement\n"
        "  SOURCE      the source file; - is standard input\n"
        "  --help, -h  this text\n"
        "  --version   the version\n",
        USAGE, include_dir.empty() ? "none" : include_dir.c_str());
}

// The message may quote command-line arguments, hence the pass through printable. The result is
// the exit status, so main can return the call directly.
int usage_error(const std::string& message) {
    std::fprintf(stderr, "virari-asm: %s\n%s", virari::printable(message).c_str(), USAGE);
    return 1;
}

// Writes the executable, the map and the listing alike, so "-" means standard output for a listing
// too. On failure it prints the reason itself, and the caller only has to stop.
bool write_output(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    if (path == "-") {
        // The image is raw bytes, which newline translation on a text stream would corrupt.
        virari::tools::set_binary(stdout);
        const bool written = std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size();
        // fwrite may only have filled the buffer, so a full disk can first show at the flush. The
        // flush stands first in the test and so runs even after a short write.
        if (std::fflush(stdout) == 0 && written) return true;
        std::fprintf(stderr, "virari-asm: cannot write standard output: %s\n",
                     std::strerror(errno));
        return false;
    }
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) {
        std::fprintf(stderr, "virari-asm: cannot write %s: %s\n", virari::printable(path).c_str(),
                     std::strerror(errno));
        return false;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    // Taken before fclose, which may overwrite errno with a result of its own.
    const int saved = errno;
    // Closing comes first in the condition so that the stream is closed even after a short write;
    // it also flushes the remaining data and can fail in its own right.
    if (std::fclose(out) != 0 || !written) {
        // A truncated file must not stay behind looking like a finished output.
        std::remove(path.c_str());
        std::fprintf(stderr, "virari-asm: cannot write %s: %s\n", virari::printable(path).c_str(),
                     std::strerror(saved ? saved : errno));
        return false;
    }
    return true;
}

}  // namespace

// Reads the options, then the source, assembles it, and opens outputs only once assembly has
// succeeded. The exit status is 0 for success, help and version, and 1 for every failure handled
// here.
int main(int argc, char** argv) {
    std::string source_path, output_path, listing_path;
    bool want_map = false;
    std::vector<std::string> include_dirs;
    bool have_source = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            print_help(virari::tools::installed_include_dir());
            return 0;
        }
        if (arg == "--version") {
            std::fputs(virari::tools::version_line("virari-asm").c_str(), stdout);
            return 0;
        }
        if (arg == "-g") {
            want_map = true;
        } else if (arg == "-o" || arg == "-I" || arg == "-l") {
            // The next argument is taken as it stands, even with a leading dash: "-o -g" names a
            // file "-g". A repeated -o or -l replaces the earlier value, while each -I appends a
            // new entry and fills it through the reference emplace_back returns.
            if (i + 1 >= argc)
                return usage_error(arg + " needs " + (arg == "-I" ? "a folder" : "a file name"));
            (arg == "-o"   ? output_path
             : arg == "-l" ? listing_path
                           : include_dirs.emplace_back()) = argv[++i];
        } else if (arg.size() > 2 && arg.compare(0, 2, "-I") == 0) {
            // The joined form: "-Iinc" adds "inc". It has to be tested before the branch that
            // rejects unknown options.
            include_dirs.push_back(arg.substr(2));
        } else if (arg.size() > 1 && arg[0] == '-') {
            // A lone "-" is too short for this branch and falls through to become the source,
            // meaning standard input.
            return usage_error("unknown option " + arg);
        } else if (!have_source) {
            source_path = arg, have_source = true;
        } else {
            return usage_error("more than one source file");
        }
    }
    if (!have_source) {
        std::fputs(USAGE, stderr);
        return 1;
    }
    // Settled only after the loop, since -o may follow the source on the command line.
    if (output_path.empty())
        output_path = source_path == "-" ? "-" : virari::tools::with_extension(source_path, ".zre");
    const std::string installed = virari::tools::installed_include_dir();
    // Appended after all -I folders, which are searched in order, so a user's file takes
    // precedence over an installed one of the same name.
    if (!installed.empty()) include_dirs.push_back(installed);

    std::string text, reason;
    if (source_path == "-") {
        std::vector<std::uint8_t> bytes;
        if (!virari::tools::read_stdin(bytes)) {
            std::fprintf(stderr, "virari-asm: cannot read standard input: %s\n",
                         std::strerror(errno));
            return 1;
        }
        text.assign(bytes.begin(), bytes.end());
    } else if (!virari::tools::assembly::read_text_file(source_path, text, reason)) {
        std::fprintf(stderr, "virari-asm: cannot open %s: %s\n",
                     virari::printable(source_path).c_str(), reason.c_str());
        return 1;
    }
    const virari::tools::AsmOutput result =
        virari::tools::assemble(text, source_path == "-" ? "<stdin>" : source_path, include_dirs);
    // Printed before the failure test because a successful run can still carry warnings.
    for (const std::string& m : result.messages) std::fprintf(stderr, "%s\n", m.c_str());
    if (result.failed) return 1;
    // The map's name is derived from the executable's path, which standard output does not have.
    // This also catches -g with source "-" and no -o. Nothing has been written at this point.
    if (want_map && output_path == "-")
        return usage_error("-g writes the map beside the executable: it needs -o FILE");
    const auto text_bytes = [](const std::string& t) {
        return std::vector<std::uint8_t>(t.begin(), t.end());
    };
    // The executable goes first, then the map, then the listing. A failure stops the sequence with
    // status 1 but leaves the files already completed in place.
    if (!write_output(output_path, result.bytes)) return 1;
    if (want_map &&
        !write_output(virari::tools::with_extension(output_path, ".map"), text_bytes(result.map)))
        return 1;
    if (!listing_path.empty() && !write_output(listing_path, text_bytes(result.listing))) return 1;
    return 0;
}
