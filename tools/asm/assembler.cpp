#include "tools/asm/assembler.h"

#include <algorithm>

#include "tools/asm/output.h"
#include "tools/asm/passes.h"
#include "tools/asm/source.h"
#include "tools/asm/statements.h"
#include "virari/loader/zre.h"

namespace virari::tools {

using namespace assembly;

namespace {

bool is_error(const Diag& d) {
    return !d.warning;
}

// The messages of every stage in source order, cut after MAX_ERRORS errors with one more
// message that says so.
void report(const Source& source, std::vector<Diag> diags, AsmOutput& result) {
    std::stable_sort(diags.begin(), diags.end(), [](const Diag& a, const Diag& b) {
        return a.line != b.line ? a.line < b.line : a.col < b.col;
    });
    int errors = 0;
    for (const Diag& d : diags) {
        if (is_error(d) && ++errors > MAX_ERRORS) {
            result.messages.push_back(format_diag(
                source, {0, 0, "too many errors; stopped after " + std::to_string(MAX_ERRORS)}));
            break;
        }
        result.messages.push_back(format_diag(source, d));
        if (is_error(d)) result.failed = true;
    }
}

}  // namespace

AsmOutput assemble(std::string_view text, const std::string& file_name,
                   const std::vector<std::string>& include_dirs) {
    AsmOutput result;
    const Source source = expand_source(text, file_name, include_dirs);
    std::vector<Diag> diags = source.diags;
    // Every stage runs whatever the one before found, so that one run shows every error; a
    // statement with an error is left out and the rest is laid out without it.
    Program prog = parse_program(source);
    diags.insert(diags.end(), prog.diags.begin(), prog.diags.end());
    std::vector<std::uint8_t> bytes;
    if (std::count_if(diags.begin(), diags.end(), is_error) <= MAX_ERRORS) {
        warn_unused_labels(source, prog, diags);
        const Layout layout = lay_out(prog);
        for (const Diag& d : layout.diags) {
            // A label a missing include would have defined is not the user's typo.
            if (source.missing_include && d.text.rfind("undefined label", 0) == 0) continue;
            diags.push_back(d);
        }
        const bool errors = std::any_of(diags.begin(), diags.end(), is_error);
        if (!layout.settled && !errors)
            diags.push_back({0, 0, "the layout does not settle (sizes depend on each other)"});
        bytes = zre_image(prog, layout);
        result.map = debug_map(source, prog, layout);
        result.listing = listing(source, prog, layout);
        if (bytes.size() > ZRE_MAX_FILE) diags.push_back({0, 0, "the program grows beyond 64 MiB"});
    }
    report(source, std::move(diags), result);
    if (!result.failed) result.bytes = std::move(bytes);
    return result;
}

}  // namespace virari::tools
