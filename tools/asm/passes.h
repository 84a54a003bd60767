// Stage 4 of the assembler: the passes that place every statement.  Each pass lays the program
// out with the sizes and symbol values the previous one found, until nothing changes.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/asm/statements.h"

namespace virari::tools::assembly {

// Where one statement landed in the last pass: its section, its address and how many bytes it
// put there.
struct Placed {
    Section section;
    std::uint32_t addr;
    std::uint32_t size;
};

struct Layout {
    std::vector<std::uint8_t> sections[3];  // code, data, tail
    std::vector<Placed> placed;             // one per statement, in order
    std::uint32_t data_base = 0;            // where the loader puts the data
    std::uint32_t gap = 0;
    std::int64_t fields[FIELD_COUNT] = {};  // header fields set by directives
    bool field_set[FIELD_COUNT] = {};
    std::vector<Diag> diags;  // of the last pass: errors and warnings
    bool settled = false;
};

// Lays out `prog` (whose statements the passes may mark as grown to the long form).
Layout lay_out(Program& prog);

}  // namespace virari::tools::assembly
