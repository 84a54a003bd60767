#include "tools/asm/assembler.h"

#include <algorithm>

#include "tools/asm/output.h"
#include "tools/asm/passes.h"
#include "tools/asm/source.h"
#include "tools/asm/statements.h"
#include "virari/loader/zre.h"

namespace virari::tools {

using namespace assembly;

AsmOutput assemble(std::string_view text, const std::string& file_name,
                   const std::vector<std::string>& include_dirs) {
    AsmOutput result;
    const Source source = expand_source(text, file_name, include_dirs);
    std::vector<Diag> diags = source.diags;
    std::vector<std::uint8_t> bytes;
    if (diags.empty()) {
        Program prog = parse_program(source.lines);
        diags = prog.diags;
        if (diags.empty()) {
            const Layout layout = lay_out(prog);
            diags = layout.diags;
            const bool errors =
                std::any_of(diags.begin(), diags.end(), [](const Diag& d) { return !d.warning; });
            if (!layout.settled && !errors)
                diags.push_back({0, 0, "the layout does not settle (sizes depend on each other)"});
            bytes = zre_image(prog, layout);
            result.map = debug_map(source, prog, layout);
            result.listing = listing(source, prog, layout);
            if (bytes.size() > ZRE_MAX_FILE)
                diags.push_back({0, 0, "the program grows beyond 64 MiB"});
        }
    }
    std::stable_sort(diags.begin(), diags.end(), [](const Diag& a, const Diag& b) {
        return a.line != b.line ? a.line < b.line : a.col < b.col;
    });
    for (const Diag& d : diags) {
        result.messages.push_back(format_diag(source, d));
        if (!d.warning) result.failed = true;
    }
    if (!result.failed) result.bytes = std::move(bytes);
    return result;
}

}  // namespace virari::tools
