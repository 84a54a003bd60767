#include "virari/profile/perf_map.h"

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

// The maps of the programs that ran translated code, read once each.
struct NamedProgram {
    std::string path;
    DebugMap map;
};
std::vector<NamedProgram> named;

const DebugMap& map_of(const char* path) {
    for (const NamedProgram& n : named)
        if (n.path == path) return n.map;
    NamedProgram n{path, {}};
    if (!read_map(with_extension(n.path, ".map"), n.map).empty()) n.map = DebugMap{};
    named.push_back(std::move(n));
    return named.back().map;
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
    const std::string function = map_of(m.name).symbol(guest_pc);
    std::fprintf(perf_file, "%llx %zx %s%s[%s 0x%08X]\n",
                 static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(start)), bytes,
                 function.c_str(), function.empty() ? "" : " ", m.name, unsigned(guest_pc));
    // Written as made: perf may read the file while the runner still runs.
    std::fflush(perf_file);
}

}  // namespace virari::profile
