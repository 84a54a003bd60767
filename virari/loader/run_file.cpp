/*
 * Carries a guest program from a path to an exit status. The bytes come from a replaceable reader
 * or from the file, are checked and copied into new guest memory, and the resulting Machine goes
 * to one of two engines. One Machine on the stack holds the state of a run, and its memory is
 * freed only after the reports that follow the engine.
 */
#include "virari/loader/run_file.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "virari/core/limits.h"
#include "virari/core/machine.h"
#include "virari/core/printable.h"
#include "virari/core/settings.h"
#include "virari/host/clock.h"
#include "virari/jit/engines.h"
#include "virari/loader/image.h"
#include "virari/loader/stats.h"
#include "virari/loader/zre.h"
#include "virari/vm32/vm32.h"
#include "virari/zr32/zr32.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "guest memory is accessed in host order");

namespace virari {

static int refuse(LoadError error, const char* path, int target) {
    std::fprintf(stderr, "virari: %s\n", load_error_text(error, path, target).c_str());
    return -1;
}

// Each check that can refuse the program comes before the allocation, so no failure path has
// memory to free, and `m` stays untouched unless 0 is returned.
int load_image(const char* path, const std::vector<std::uint8_t>& file, int argc, char** argv,
               Machine* m) {
    ExeHeader h{};
    const LoadError error = check_zre(file, &h);
    // check_zre fills `h` before it judges the target, so the refusal can name the target found.
    if (error != LoadError::None) return refuse(error, path, h.target);

    Layout layout{};
    if (!compute_layout(h, &layout)) {
        std::fprintf(stderr, "virari: %s: memory layout passes 4 GiB\n", printable(path).c_str());
        return -1;
    }
    // write_argument_block moves down from the top without bounds checks and relies on this test.
    if (!argument_block_fits(layout.mem_size, argc, argv)) {
        std::fprintf(stderr, "virari: %s: arguments do not fit in guest memory\n",
                     printable(path).c_str());
        return -1;
    }
    std::uint8_t* mem = allocate_guest_memory(layout.mem_size);
    if (!mem) {
        std::fputs("virari: out of memory\n", stderr);
        return -1;
    }
    // The gap between code and data is not copied; it reads as zero because the memory is fresh.
    copy_into_fresh_memory(mem, GUEST_BASE, file.data() + ZRE_HEADER_SIZE, h.code_size);
    copy_into_fresh_memory(mem, layout.data_addr, file.data() + ZRE_HEADER_SIZE + h.code_size,
                           h.data_size);

    std::memset(m, 0, sizeof *m);
    m->mem = mem;
    m->mem_size = layout.mem_size;
    m->brk = layout.brk;
    m->heap_limit = layout.heap_limit;
    m->pc = h.entry;
    m->name = path;
    m->target = h.target;
    m->code_end = GUEST_BASE + h.code_size;
    const std::uint32_t sp = write_argument_block(*m, argc, argv);
    m->sp = sp;
    m->regs[13] = sp;
    return 0;
}

ProgramReader program_reader = nullptr;
void (*after_top_level_load)() = nullptr;

int run_file(const char* path, int argc, char** argv, const host::Confinement* guest_named) {
    Machine m;
    {
        std::vector<std::uint8_t> file;
        const LoadError error =
            program_reader ? program_reader(path, file) : read_zre_file(path, file, guest_named);
        // Silent has an empty text, so refuse would print a bare prefix.
        if (error == LoadError::Silent) return -1;
        if (error != LoadError::None) return refuse(error, path, 0);
        if (load_image(path, file, argc, argv, &m) != 0) return -1;
    }  // the file buffer is released here, once code and data are in guest memory
    // Cleared before the call, so later runs, even one started inside the hook, skip it.
    if (void (*first)() = after_top_level_load) {
        after_top_level_load = nullptr;
        first();
    }

    m.limit_icount = limits_active() ? limit_next_check(m, 0) : INT64_MAX;
    const std::uint64_t start_tick = host::tick_ms();
    const int status = m.target == TARGET_ZR32 ? run_zr32_engine(&m) : run_vm32_engine(&m);
    if (show_stats) print_run_stats(m, start_tick);
    limits_run_ended(m);
    // The size must be the allocated one, since it is subtracted from the total held against
    // max_memory.
    free_guest_memory(m.mem, m.mem_size);
    return status;
}

}  // namespace virari
