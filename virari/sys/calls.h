// The system calls' own steps, one function per call, as the dispatcher's table calls them.
#pragma once

#include <cstdint>

#include "virari/core/machine.h"

namespace virari {

// The call number and a1..a4, already completed with zeros where the engine supplied fewer.
struct SysArgs {
    std::uint32_t num;
    std::uint32_t a1, a2, a3, a4;
};

using SysHandler = std::int32_t (*)(Machine& m, const SysArgs& a, int& end_run);

// Console, files, program break, processes, time, directory, system text.
std::int32_t sys_exit(Machine& m, const SysArgs& a, int& end_run);
std::int32_t sys_write(Machine& m, const SysArgs& a, int& end_run);
std::int32_t sys_read(Machine& m, const SysArgs& a, int& end_run);
std::int32_t sys_open(Machine& m, const SysArgs& a, int& end_run);
std::int32_t sys_close(Machine& m, const SysArgs& a, int& end_run);
std::int32_t sys_sbrk(Machine& m, const SysArgs& a, int& end_run);
std::int32_t sys_spawn(Machine& m, const SysArgs& a, int& end_run);
std::int32_t sys_wait(Machine& m, const SysArgs& a, int& end_run);
std::int32_t sys_time(Machine& m, const SysArgs& a, int& end_run);
std::int32_t sys_sleep(Machine& m, const SysArgs& a, int& end_run);
std::int32_t sys_remove(Machine& m, const SysArgs& a, int& end_run);
std::int32_t sys_listdir(Machine& m, const SysArgs& a, int& end_run);
std::int32_t sys_sysinfo(Machine& m, const SysArgs& a, int& end_run);
std::int32_t sys_rename(Machine& m, const SysArgs& a, int& end_run);

// Network.
std::int32_t sys_socket(Machine& m, const SysArgs& a, int& end_run);
std::int32_t sys_connect(Machine& m, const SysArgs& a, int& end_run);
std::int32_t sys_bind(Machine& m, const SysArgs& a, int& end_run);
std::int32_t sys_listen(Machine& m, const SysArgs& a, int& end_run);
std::int32_t sys_accept(Machine& m, const SysArgs& a, int& end_run);
std::int32_t sys_send(Machine& m, const SysArgs& a, int& end_run);
std::int32_t sys_recv(Machine& m, const SysArgs& a, int& end_run);
std::int32_t sys_resolve(Machine& m, const SysArgs& a, int& end_run);
std::int32_t sys_sendto(Machine& m, const SysArgs& a, int& end_run);
std::int32_t sys_recvfrom(Machine& m, const SysArgs& a, int& end_run);
std::int32_t sys_hostinfo(Machine& m, const SysArgs& a, int& end_run);

}  // namespace virari
