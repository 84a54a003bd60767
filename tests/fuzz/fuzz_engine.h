// A guest built straight from fuzz bytes for the engine targets, with the loader's own layout
// and argument block but heap memory of exactly mem_size bytes (see GuestMemory).
//
// Input: code_size (16 bits), entry offset from 4096 (16 bits), heap pages, stack size in
// 256-byte steps, then the code bytes and, after them, the data bytes.  The memory is small, so
// that the end of memory, the break and the stack meet the program often.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "tests/fuzz/fuzz_support.h"
#include "virari/loader/image.h"
#include "virari/loader/settings.h"
#include "virari/loader/zre.h"

namespace virari::fuzz {

constexpr std::size_t GUEST_INPUT_PREFIX = 6;

template <typename Run>
void run_fuzz_guest(const std::uint8_t* data, std::size_t size, int target, Run run_engine) {
    silence_standard_output();
    clock_hz = 0;  // never paced: no sleeping
    show_stats = 0;
    Reader in{data, size};
    ExeHeader h{};
    h.code_size = in.u16();
    h.entry = GUEST_BASE + in.u16();
    h.heap_size = 16 + GUEST_BASE * (in.byte() % 4);
    h.stack_size = 256 * (1 + in.byte() % 16);
    const std::size_t rest = size > GUEST_INPUT_PREFIX ? size - GUEST_INPUT_PREFIX : 0;
    if (h.code_size > rest) h.code_size = std::uint32_t(rest);
    h.data_size = std::uint32_t(rest - h.code_size);

    Layout layout{};
    if (!compute_layout(h, &layout)) return;
    char name[] = "fuzz.zre";
    char* argv[] = {name, nullptr};
    if (!argument_block_fits(layout.mem_size, 1, argv)) return;

    GuestMemory memory(layout.mem_size);
    const std::uint8_t* code = data + GUEST_INPUT_PREFIX;
    if (h.code_size) std::memcpy(memory.bytes + GUEST_BASE, code, h.code_size);
    if (h.data_size) std::memcpy(memory.bytes + layout.data_addr, code + h.code_size, h.data_size);

    Machine m;
    std::memset(&m, 0, sizeof m);
    m.mem = memory.bytes;
    m.mem_size = layout.mem_size;
    m.brk = layout.brk;
    m.heap_limit = layout.heap_limit;
    m.pc = h.entry;
    m.name = name;
    m.target = target;
    m.sp = m.regs[13] = write_argument_block(m, 1, argv);
    run_engine(&m);
}

}  // namespace virari::fuzz
