// The disassembler behind virari-dis: a ZRE file in, a listing out.  The listing is assembly
// source that virari-asm turns back into the very same bytes, whatever the file holds: an
// encoding the assembler would not choose is kept as a raw .word/.byte with its decoding in a
// comment.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "virari/loader/zre.h"

namespace virari::tools {

// `file` is the whole file, already accepted by check_zre (which filled `header`); `name` is
// shown in the listing's heading.
std::string disassemble(const std::vector<std::uint8_t>& file, const ExeHeader& header,
                        const std::string& name);

}  // namespace virari::tools
