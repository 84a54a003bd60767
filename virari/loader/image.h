// The guest memory image: layout arithmetic, the zero-filled memory and the argument block.
#pragma once

#include <cstdint>

#include "virari/core/machine.h"
#include "virari/loader/zre.h"

namespace virari {

constexpr int MAX_GUEST_ARGS = 64;

struct Layout {
    std::uint32_t stack_size;  // 0 in the header already replaced by the default
    std::uint32_t heap_size;
    std::uint32_t data_addr;  // 4096 + code and gap rounded up to 16
    std::uint32_t data_end;
    std::uint32_t brk;         // data_end rounded up to 16
    std::uint32_t mem_size;    // data_end + stack + heap rounded up to 4096
    std::uint32_t heap_limit;  // mem_size - stack_size
};

// Computes the layout.  Returns false when a sum passes 2^32, so that the memory could not hold
// the code, the data and the reserved areas the header asks for.
bool compute_layout(const ExeHeader& h, Layout* out);

// True when the argument block of these arguments (at most 64 of them) fits between GUEST_BASE
// and the top of a memory of `mem_size` bytes.
bool argument_block_fits(std::uint32_t mem_size, int argc, char** argv);

// Zero-filled guest memory that costs nothing until touched.  nullptr when the host has none,
// or when it would take the memory of the runs under way past max_memory (settings.h).
std::uint8_t* allocate_guest_memory(std::uint32_t size);
void free_guest_memory(std::uint8_t* mem, std::uint32_t size);

// Copies n bytes from `from` to guest address `at` of fresh (all zero) memory, leaving out the
// pieces that are zero within a page: a page the guest's image leaves zero (a large zeroed data
// area) then takes no host memory until the guest writes it.
void copy_into_fresh_memory(std::uint8_t* mem, std::uint32_t at, const std::uint8_t* from,
                            std::uint32_t n);

// Writes the argument block at the top of m's memory and returns the initial stack pointer.
// The caller has checked argument_block_fits.
std::uint32_t write_argument_block(Machine& m, int argc, char** argv);

}  // namespace virari
