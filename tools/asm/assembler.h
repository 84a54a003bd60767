// The assembler behind virari-asm: one source text in, one ZRE file image (or located messages)
// out.  Both instruction sets come from the tables in virari/isa.  Its stages, one file each:
// source (includes), tokens, expressions, statements, passes and output.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace virari::tools {

struct AsmOutput {
    std::vector<std::uint8_t> bytes;    // the whole ZRE file; empty when there are errors
    std::vector<std::string> messages;  // errors and warnings in source order, each
                                        // "FILE:LINE:COL: error: TEXT" with its source line
    bool failed = false;                // there are errors (warnings alone do not fail)
    std::string map;                    // the labels and source lines by address (virari-asm -g)
    std::string listing;  // address, bytes and source line of each statement (virari-asm -l)
};

// Assembles `source`.  `file_name` names it in messages; `.include "PATH"` finds PATH beside
// the including file, then in `include_dirs` in order.
AsmOutput assemble(std::string_view source, const std::string& file_name,
                   const std::vector<std::string>& include_dirs = {});

// Decodes the C escapes shared by string literals and the test case format
// (\n \t \r \0 \\ \" \' \xHH).  Returns false on a malformed escape.
bool decode_escapes(std::string_view text, std::string& out);

}  // namespace virari::tools
