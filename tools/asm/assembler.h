// The assembler behind virari-asm: one source text in, one ZRE file image (or a list of
// located error messages) out.  Both instruction sets come from the tables in virari/isa.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace virari::tools {

struct AsmOutput {
    std::vector<std::uint8_t> bytes;  // the whole ZRE file; empty when there are errors
    std::vector<std::string> errors;  // "FILE:LINE:COL: error: TEXT", in source order
};

// Assembles `source`.  `file_name` names it in error messages, and `.include "PATH"` lines are
// read relative to its folder.
AsmOutput assemble(std::string_view source, const std::string& file_name);

// Decodes the C escapes shared by string literals and the test case format
// (\n \t \r \0 \\ \" \' \xHH).  Returns false on a malformed escape.
bool decode_escapes(std::string_view text, std::string& out);

}  // namespace virari::tools
