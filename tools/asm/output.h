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

// "FILE:LINE:COL: error: TEXT" (or "warning: "), then the source line and a caret under the
// column.  A message about the whole program (line 0) names only the file.
std::string format_diag(const Source& source, const Diag& d);

}  // namespace virari::tools::assembly
