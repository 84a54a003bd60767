// SYS_OPEN, SYS_CLOSE, SYS_REMOVE, SYS_RENAME.
#include "virari/sys/calls.h"
#include "virari/sys/syscall.h"

namespace virari {

std::int32_t sys_open(Machine&, const SysArgs&, int&) {
    return GUEST_ENOSYS;
}
std::int32_t sys_close(Machine&, const SysArgs&, int&) {
    return GUEST_ENOSYS;
}
std::int32_t sys_remove(Machine&, const SysArgs&, int&) {
    return GUEST_ENOSYS;
}
std::int32_t sys_rename(Machine&, const SysArgs&, int&) {
    return GUEST_ENOSYS;
}

}  // namespace virari
