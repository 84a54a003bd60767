// Stage 5 of the assembler: what it hands back — the ZRE file image, and the messages, each
// placed at its file, line and column and shown with its source line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/asm/passes.h"
#include "tools/asm/source.h"
#include "tools/asm/statements.h"

namespace virari::tools::assembly {

// The header and the sections as one file (may exceed the 64 MiB limit; the caller checks).
std::vector<std::uint8_t> zre_image(const Program& prog, const Layout& layout);

// The map of the program for the debugger and the disassembler (virari-asm -g): the labels
// and the source line of every statement that put bytes into the code or the data.  The format
// is in docs/assembly.md.
std::string debug_map(const Source& source, const Program& prog, const Layout& layout);

// The listing (virari-asm -l): every statement that put bytes into the file, with its address,
// its bytes (at most 32 shown) and its source line.
std::string listing(const Source& source, const Program& prog, const Layout& layout);

// "FILE:LINE:COL: error: TEXT" (or "warning: "), then the source line and a caret under the
// column.  A message about the whole program (line 0) names only the file.
std::string format_diag(const Source& source, const Diag& d);

}  // namespace virari::tools::assembly
