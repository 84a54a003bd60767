// Stage 0 of the assembler: the program's text with every `.include "PATH"` line replaced by the
// lines of that file, each line remembering where it came from.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tools/asm/tokens.h"

namespace virari::tools::assembly {

struct SourceLine {
    std::string file;
    int line;          // in that file, 1-based
    std::string text;  // as written, for messages
    int depth = 0;     // 0 in the file assembled, 1 in a file it includes, and so on
};

struct Source {
    std::vector<std::string> lines;  // what the later stages read ("" for an .include line)
    std::vector<SourceLine> origins;
    std::vector<Diag> diags;       // located at the lines above
    bool missing_include = false;  // an included file could not be read: labels may be missing
};

// `file` names the text in messages; an included PATH is looked for beside the file that
// includes it, then in each of `include_dirs` in turn.
Source expand_source(std::string_view text, const std::string& file,
                     const std::vector<std::string>& include_dirs);

// Reads a whole file; on failure `error` receives the host's reason.
bool read_text_file(const std::string& path, std::string& text, std::string& error);

}  // namespace virari::tools::assembly
