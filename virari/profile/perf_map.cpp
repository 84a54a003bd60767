#include "virari/profile/perf_map.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "virari/host/code_memory.h"
#include "virari/host/perf_map.h"
#include "virari/profile/collector.h"

namespace virari::profile {

bool perf_map_on = false;

namespace {

std::FILE* perf_file = nullptr;

// The programs that ran translated code, their maps and call targets read once each.
std::vector<Program> programs;

const Program& program_of(const Machine& m) {
    for (const Program& p : programs)
        if (p.path == m.name) return p;
    Program p;
    p.path = m.name;
    p.code_end = m.code_end;
    if (!read_map(with_extension(p.path, ".map"), p.map).empty()) p.map = DebugMap{};
    find_call_targets(p, m);
    std::sort(p.call_targets.begin(), p.call_targets.end());
    programs.push_back(std::move(p));
    return programs.back();
}

// "function:label" for code under a label inside a function (a call target), else the label
// alone; "" without a map.
std::string block_name(const Program& p, std::uint32_t pc) {
    const std::string label = p.map.symbol(pc);
    auto above = std::upper_bound(p.call_targets.begin(), p.call_targets.end(), pc);
    if (label.empty() || above == p.call_targets.begin()) return label;
    const std::string function = p.map.symbol(*std::prev(above));
    return function.empty() || label.compare(0, function.size() + 1, function + "+") == 0 ||
                   label == function
               ? label
               : function + ":" + label;
}

}  // namespace

bool perf_map_start() {
    const std::string path = host::perf_map_path();
    if (path.empty()) return true;
    perf_file = std::fopen(path.c_str(), "w");
    if (!perf_file) {
        std::fprintf(stderr, "virari: cannot write %s\n", path.c_str());
        return false;
    }
    perf_map_on = true;
    host::map_code_memory_for_perf();
    return true;
}

void perf_map_block(const Machine& m, std::uint32_t guest_pc, const void* start,
                    std::size_t bytes) {
    const std::string function = block_name(program_of(m), guest_pc);
    std::fprintf(perf_file, "%llx %zx %s%s[%s 0x%08X]\n",
                 static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(start)), bytes,
                 function.c_str(), function.empty() ? "" : " ", m.name, unsigned(guest_pc));
    // Written as made: perf may read the file while the runner still runs.
    std::fflush(perf_file);
}

}  // namespace virari::profile
