// What an engine run did besides its memory and counters, as the engine fuzz targets record
// it: the fault it reported (sys_stub.cpp replaces report_fault) and a digest of the system
// calls it made with their results.
#pragma once

#include <cstdint>

namespace virari::fuzz {

struct EngineTrace {
    const char* fault_kind = nullptr;  // nullptr: no fault
    std::uint32_t fault_at = 0;
    std::uint32_t fault_pc = 0;
    std::uint64_t syscalls = 0;  // digest of every call's arguments and result, in order
};

extern EngineTrace trace;  // the current run's; cleared before each run

}  // namespace virari::fuzz
