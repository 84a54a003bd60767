/*
 * Gets a ZRE file into memory, validates its header and words the refusals. Reading has two
 * routes, a confined one for paths a guest named and a stdio one for the rest, and both leave the
 * whole file in `bytes` or return an error. check_zre then works on those bytes alone, so it
 * serves any source of them. Failures travel as LoadError values and become text only in
 * load_error_text.
 */
#include "virari/loader/zre.h"

#include <cstdio>
#include <new>

#include "virari/core/printable.h"
#include "virari/host/dir.h"

namespace virari {

// Assembles the word byte by byte, so neither alignment nor host byte order matters: 5A 52 45 31
// gives 0x3145525A, the magic.
static std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

// Reads up to byte 35, so the caller must have checked the length first. Bytes 5 to 7 and 36 to 39
// are not decoded.
ExeHeader decode_header(const std::uint8_t* b) {
    ExeHeader h{};
    h.magic = le32(b + 0);
    h.target = b[4];
    h.base = le32(b + 8);
    h.entry = le32(b + 12);
    h.code_size = le32(b + 16);
    h.gap_size = le32(b + 20);
    h.data_size = le32(b + 24);
    h.stack_size = le32(b + 28);
    h.heap_size = le32(b + 32);
    return h;
}

// The file behind a confined path: opened, measured and read through the host's guest files,
// with the same limits and answers as the stream below.
static LoadError read_confined_zre_file(const host::Confinement& c, const char* path,
                                        std::vector<std::uint8_t>& bytes) {
    host::OpenedFile file{};
    if (!host::open_guest_file(c, path, host::OpenMode::Read, file)) return LoadError::CannotOpen;
    std::uint64_t size = 0;
    LoadError result = LoadError::None;
    // The size is bounded before the buffer is allocated, so an oversized file costs no memory.
    if (!host::file_size(file.handle, size) || size < ZRE_HEADER_SIZE || size > ZRE_MAX_FILE) {
        result = LoadError::NotZre;
    } else {
        // Catching here, not further out, lets a failed allocation still reach the close below.
        try {
            bytes.assign(std::size_t(size), 0);
            if (host::read_full(file.handle, bytes.data(), bytes.size()).done != bytes.size()) {
                bytes.clear();
                result = LoadError::Silent;
            }
        } catch (const std::bad_alloc&) {  // no memory for the file: a silent refusal
            result = LoadError::Silent;
        }
    }
    (void)host::close_file(file.handle);
    return result;
}

LoadError read_zre_file(const char* path, std::vector<std::uint8_t>& bytes,
                        const host::Confinement* guest_named) {
    // A null confinement, or one that confines nothing, falls through to the plain stream.
    if (guest_named && host::confines(*guest_named))
        return read_confined_zre_file(*guest_named, path, bytes);
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return LoadError::CannotOpen;
    // Read straight into `bytes`: no stream buffer to size (a stat) or to copy from.
    std::setvbuf(f, nullptr, _IONBF, 0);
    // On some hosts fopen succeeds on a directory; testing here reports it as unopenable instead
    // of as a bad program.
    if (host::is_directory_stream(f)) {
        std::fclose(f);
        return LoadError::CannotOpen;
    }
    // The size stays -1 when the stream cannot seek, as with a pipe, and the file is refused as
    // NotZre.
    long size = -1;
    if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
    if (size < 0 || std::fseek(f, 0, SEEK_SET) != 0) {
        std::fclose(f);
        return LoadError::NotZre;
    }
    // At least the header, at most 64 MiB (a file of exactly 64 MiB is accepted).
    if (size < long{ZRE_HEADER_SIZE} || size > long{ZRE_MAX_FILE}) {
        std::fclose(f);
        return LoadError::NotZre;
    }
    try {
        bytes.assign(std::size_t(size), 0);
    } catch (const std::bad_alloc&) {  // no memory for the file: a silent refusal
        std::fclose(f);
        return LoadError::Silent;
    }
    std::size_t got = std::fread(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    // The file may shrink between measuring and reading; a partial buffer is emptied, not handed
    // on.
    if (got != bytes.size()) {
        bytes.clear();
        return LoadError::Silent;
    }
    return LoadError::None;
}

// The order decides which refusal is reported: a file with a wrong magic is NotZre whatever its
// other fields hold. The header is stored before the checks, so it is filled even on refusal,
// except when the file is too short to decode.
LoadError check_zre(const std::vector<std::uint8_t>& bytes, ExeHeader* header) {
    if (bytes.size() < ZRE_HEADER_SIZE) return LoadError::NotZre;
    ExeHeader h = decode_header(bytes.data());
    *header = h;
    if (h.magic != ZRE_MAGIC) return LoadError::NotZre;
    if (h.target != 0 && h.target != 3) return LoadError::WrongTarget;
    if (h.base != GUEST_BASE) return LoadError::CorruptHeader;
    // Summed in 64 bits because a 32-bit sum could wrap: code 0xFFFFFFF0 plus data 0x20 would
    // become 0x10 and pass. Extra bytes after the data are accepted.
    if (std::uint64_t{h.code_size} + h.data_size + ZRE_HEADER_SIZE > bytes.size())
        return LoadError::CorruptHeader;
    return LoadError::None;
}

// Targets 0 and 3 have no name here because check_zre accepts them.
const char* target_display_name(int target) {
    switch (target) {
        case 1: return "x86-64";
        case 2: return "RISC-V";
        default: return "an unknown target";
    }
}

std::string load_error_text(LoadError error, const char* path, int target) {
    const std::string p = printable(path);  // the name as typed, but safe on a terminal
    switch (error) {
        case LoadError::CannotOpen: return "cannot open " + p;
        case LoadError::NotZre: return p + " is not a ZRE program";
        case LoadError::WrongTarget:
            return p + " was compiled for " + target_display_name(target) +
                   "; tuqrun runs ZR-32 (tuqcc -t zr32) and VM (tuqcc -t vm) programs. x86-64 and "
                   "RISC-V programs run in TUQ-OS on a matching CPU.";
        case LoadError::CorruptHeader: return p + ": corrupt header";
        // Both give the empty string, so a caller that adds a prefix must handle Silent
        // beforehand, as run_file does.
        case LoadError::None:
        case LoadError::Silent: break;
    }
    return "";
}

}  // namespace virari
