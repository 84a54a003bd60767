/*
 * Builds the path where Linux perf looks for a process's JIT symbols; empty elsewhere.
 */
#include "virari/host/perf_map.h"

#include <unistd.h>

namespace virari::host {

std::string perf_map_path() {
#ifdef __linux__
    return "/tmp/perf-" + std::to_string(long(getpid())) + ".map";
#else
    return "";
#endif
}

}  // namespace virari::host
