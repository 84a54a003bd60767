// The faults that end a run, named once for both engines and the system-call gate.
#pragma once

#include <cstdint>

namespace virari {

struct Machine;

// Prints "\n<name>: <kind> at 0x%08X (pc=0x%08X)\n" on stderr and returns 139, the status of a
// faulted run.  Kind texts are the FAULT_* constants below.
int report_fault(const Machine& m, const char* kind, std::uint32_t at, std::uint32_t pc);

constexpr int FAULT_STATUS = 139;
inline constexpr const char* FAULT_SEGV = "Segmentation fault";
inline constexpr const char* FAULT_STACK = "Stack overflow";
inline constexpr const char* FAULT_ILLEGAL = "Illegal instruction";
inline constexpr const char* FAULT_MISALIGNED = "Misaligned pc";
inline constexpr const char* FAULT_DIVIDE_ZR32 = "Divide error";
inline constexpr const char* FAULT_BAD_JUMP = "Bad jump";
inline constexpr const char* FAULT_BAD_SYSCALL = "Bad syscall";
inline constexpr const char* FAULT_DIVIDE_VM32 = "Divide by zero";

}  // namespace virari
