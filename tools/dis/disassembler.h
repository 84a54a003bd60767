// The disassembler behind virari-dis: a ZRE file in, a listing out.  The listing is assembly
// source that virari-asm turns back into the very same bytes, whatever the file holds: an
// encoding the assembler would not choose is kept as a raw .word/.byte with its decoding in a
// comment.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "virari/loader/zre.h"

namespace virari::tools {

// `file` is the whole file, already accepted by check_zre (which filled `header`); `name` is
// shown in the listing's heading.  `source_labels` (from the program's map) name the places
// that the listing would otherwise give made-up labels.
std::string disassemble(const std::vector<std::uint8_t>& file, const ExeHeader& header,
                        const std::string& name,
                        const std::map<std::uint32_t, std::string>& source_labels = {});

// One instruction of guest memory at `addr`, as the debugger shows it: its text, with `names`
// for the code addresses it names, and its length in bytes (at least 1) in `length`.
std::string instruction_at(const std::uint8_t* mem, std::uint64_t mem_size, std::uint32_t addr,
                           bool zr32, const std::map<std::uint32_t, std::string>& names,
                           std::uint32_t& length);

}  // namespace virari::tools
