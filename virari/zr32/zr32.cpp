// Placeholder until the ZR-32 loop lands: every program faults at its first fetch.
#include "virari/zr32/zr32.h"

#include "virari/loader/settings.h"
#include "virari/zr32/stats.h"

namespace virari {

int run_zr32(Machine* m, std::uint64_t start_tick) {
    const int status = report_fault(*m, FAULT_ILLEGAL, m->pc, m->pc);
    if (show_stats) print_zr32_stats(*m, start_tick);
    return status;
}

}  // namespace virari
