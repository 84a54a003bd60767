#include "virari/host/perf_map.h"

namespace virari::host {

std::string perf_map_path() {
    return "";  // perf is a Linux tool: --perf-map does nothing here
}

}  // namespace virari::host
