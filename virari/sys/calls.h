// The system calls' own steps, one function per call, as the dispatcher's table calls them.
#pragma once

#include <cstdint>

#include "virari/core/machine.h"
#include "virari/sys/syscall.h"

namespace virari {

// The call number and a1..a4, already completed with zeros where the engine supplied fewer.
struct SysArgs {
    std::uint32_t num;
    std::uint32_t a1, a2, a3, a4;
};

using SysHandler = std::int32_t (*)(Machine& m, const SysArgs& a, int& end_run);

// One handler per row of VIRARI_SYSCALLS (syscall.h): sys_exit, sys_write, ...
#define VIRARI_SYSCALL_DECLARE(num, name, handler, nargs) \
    std::int32_t handler(Machine& m, const SysArgs& a, int& end_run);
VIRARI_SYSCALLS(VIRARI_SYSCALL_DECLARE)
#undef VIRARI_SYSCALL_DECLARE

}  // namespace virari
