// Arbitrary file bytes through the whole load path: header checks, layout, guest memory, code
// and data copies and the argument block, up to the hand-off to the engine.  A refused file must
// end in a message; an accepted one must leave exactly the image the file and arguments say.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_support.h"
#include "virari/loader/image.h"
#include "virari/loader/run_file.h"
#include "virari/loader/zre.h"

namespace {

using namespace virari;

constexpr int MAX_TEST_ARGS = 70;  // a few more than a guest can see

// The guest arguments come from header bytes 5 and 6, which the loader never reads: how many,
// and how long each is, so that some argument blocks crowd or overflow a small memory.
int make_arguments(const std::vector<std::uint8_t>& file, std::vector<std::string>& text,
                   char** argv) {
    const int extra = file.size() > 6 ? file[5] % MAX_TEST_ARGS : 0;
    const std::size_t unit = file.size() > 6 ? file[6] % 64 : 0;
    text.assign(1, "fuzz.zre");
    for (int k = 0; k < extra; ++k)
        text.push_back(std::string(unit * 40 + k % 3, char('a' + k % 26)));
    for (std::size_t k = 0; k < text.size(); ++k) argv[k] = text[k].data();
    return int(text.size());
}

void check_image(const Machine& m, const std::vector<std::uint8_t>& file, int argc, char** argv) {
    const ExeHeader h = decode_header(file.data());
    Layout layout{};
    if (!compute_layout(h, &layout)) fuzz::property_failed("an accepted header has no layout");
    if (m.mem_size != layout.mem_size || m.mem_size % 4096 != 0)
        fuzz::property_failed("memory size differs from the layout");
    if (m.brk != layout.brk || m.heap_limit != layout.heap_limit || m.pc != h.entry)
        fuzz::property_failed("machine record differs from the header");
    // Code and data as in the file, up to where long arguments may have covered them: the
    // argument block is written over whatever lies below the top of memory.
    const std::uint32_t sp = m.regs[13];
    const auto same_below_sp = [&](std::uint32_t at, std::size_t from, std::uint32_t size) {
        const std::uint64_t end = std::min<std::uint64_t>(std::uint64_t{at} + size, sp);
        return end <= at || std::memcmp(m.mem + at, file.data() + from, end - at) == 0;
    };
    if (!same_below_sp(GUEST_BASE, ZRE_HEADER_SIZE, h.code_size))
        fuzz::property_failed("code bytes not copied");
    if (!same_below_sp(layout.data_addr, ZRE_HEADER_SIZE + h.code_size, h.data_size))
        fuzz::property_failed("data bytes not copied");

    // The argument block: count, array address, string pointers, zero word, strings.
    if (sp != m.sp || sp % 4 != 0 || !guest_ok(m, sp, 8))
        fuzz::property_failed("initial stack pointer outside memory");
    const std::uint32_t n = load_u32(m.mem + sp);
    if (n != std::uint32_t(argc < 64 ? argc : 64)) fuzz::property_failed("argument count");
    if (load_u32(m.mem + sp + 4) != sp + 8) fuzz::property_failed("argument array address");
    if (!guest_ok(m, sp + 8, 4 * std::uint64_t{n} + 4) || load_u32(m.mem + sp + 8 + 4 * n) != 0)
        fuzz::property_failed("argument array end");
    for (std::uint32_t k = 0; k < n; ++k) {
        const std::uint32_t at = load_u32(m.mem + sp + 8 + 4 * k);
        const std::size_t len = std::strlen(argv[k]) + 1;
        if (!guest_ok(m, at, len) || std::memcmp(m.mem + at, argv[k], len) != 0)
            fuzz::property_failed("argument string");
    }
    if (m.mem[m.mem_size - 1] != 0) fuzz::property_failed("last byte of memory");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> file(data, data + size);
    std::vector<std::string> text;
    char* argv[MAX_TEST_ARGS + 1] = {};
    const int argc = make_arguments(file, text, argv);

    Machine m;
    if (load_image("fuzz.zre", file, argc, argv, &m) != 0) return 0;  // refused with a message
    if (m.target != TARGET_VM32 && m.target != TARGET_ZR32) fuzz::property_failed("target");
    check_image(m, file, argc, argv);
    free_guest_memory(m.mem, m.mem_size);
    return 0;
}
