// The ZRE executable format: a 40-byte header, then the code bytes, then the data bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "virari/core/machine.h"  // GUEST_BASE: the header's base field must hold it
#include "virari/host/confined.h"

namespace virari {

constexpr std::uint32_t ZRE_MAGIC = 0x3145525A;  // "ZRE1" read as a little-endian word
constexpr std::uint32_t ZRE_HEADER_SIZE = 40;
constexpr std::uint32_t ZRE_MAX_FILE = 0x4000000;  // 64 MiB
constexpr std::uint32_t DEFAULT_STACK_SIZE = 0x10000;
constexpr std::uint32_t DEFAULT_HEAP_SIZE = 0x400000;

struct ExeHeader {
    std::uint32_t magic;
    std::uint8_t target;
    std::uint32_t base;
    std::uint32_t entry;
    std::uint32_t code_size;
    std::uint32_t gap_size;
    std::uint32_t data_size;
    std::uint32_t stack_size;  // as stored: 0 means DEFAULT_STACK_SIZE
    std::uint32_t heap_size;   // as stored: 0 means DEFAULT_HEAP_SIZE
};

// Why a file cannot be run.  `Silent` is a failure that prints nothing (no memory for the file
// buffer, a short read).
enum class LoadError { None, CannotOpen, NotZre, WrongTarget, CorruptHeader, Silent };

// Decodes the header fields from the first 40 bytes (no checks).
ExeHeader decode_header(const std::uint8_t* bytes);

// Reads the whole file into `bytes`: open, measure (size limits), read.  A directory cannot be
// opened.  Returns CannotOpen, NotZre or Silent on failure.  A path a guest named (the program
// of a spawn) comes with the run's confinement, `guest_named`, and is opened under it.
LoadError read_zre_file(const char* path, std::vector<std::uint8_t>& bytes,
                        const host::Confinement* guest_named = nullptr);

// Checks a file already read whole, in the loader's order: magic, target, base, sizes.
LoadError check_zre(const std::vector<std::uint8_t>& bytes, ExeHeader* header);

// The text of a refusal, without the program's own prefix and without the newline, e.g.
// "prog.zre: corrupt header".  Empty for Silent.
std::string load_error_text(LoadError error, const char* path, int target);

// The name the refusal message gives a target it cannot run.
const char* target_display_name(int target);

}  // namespace virari
