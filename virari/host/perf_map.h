// Where perf looks for the names of code made at run time.
#pragma once

#include <string>

namespace virari::host {

// "/tmp/perf-PID.map" for this process on Linux, the file perf record/report read (perf
// always looks in /tmp, whatever TMPDIR says); "" on hosts without perf, where --perf-map
// does nothing.
std::string perf_map_path();

}  // namespace virari::host
