// SYS_SBRK, SYS_SPAWN, SYS_WAIT, SYS_TIME, SYS_SLEEP, SYS_LISTDIR, SYS_SYSINFO.
#include "virari/sys/calls.h"
#include "virari/sys/syscall.h"

namespace virari {

std::int32_t sys_sbrk(Machine&, const SysArgs&, int&) {
    return GUEST_ENOSYS;
}
std::int32_t sys_spawn(Machine&, const SysArgs&, int&) {
    return GUEST_ENOSYS;
}
std::int32_t sys_wait(Machine&, const SysArgs&, int&) {
    return GUEST_ENOSYS;
}
std::int32_t sys_time(Machine&, const SysArgs&, int&) {
    return GUEST_ENOSYS;
}
std::int32_t sys_sleep(Machine&, const SysArgs&, int&) {
    return GUEST_ENOSYS;
}
std::int32_t sys_listdir(Machine&, const SysArgs&, int&) {
    return GUEST_ENOSYS;
}
std::int32_t sys_sysinfo(Machine&, const SysArgs&, int&) {
    return GUEST_ENOSYS;
}

}  // namespace virari
