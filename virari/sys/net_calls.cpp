// Calls 17 to 27: IPv4 TCP and UDP sockets, name lookup and the host line.
#include "virari/sys/calls.h"
#include "virari/sys/syscall.h"

namespace virari {

std::int32_t sys_socket(Machine&, const SysArgs&, int&) {
    return GUEST_ENOSYS;
}
std::int32_t sys_connect(Machine&, const SysArgs&, int&) {
    return GUEST_ENOSYS;
}
std::int32_t sys_bind(Machine&, const SysArgs&, int&) {
    return GUEST_ENOSYS;
}
std::int32_t sys_listen(Machine&, const SysArgs&, int&) {
    return GUEST_ENOSYS;
}
std::int32_t sys_accept(Machine&, const SysArgs&, int&) {
    return GUEST_ENOSYS;
}
std::int32_t sys_send(Machine&, const SysArgs&, int&) {
    return GUEST_ENOSYS;
}
std::int32_t sys_recv(Machine&, const SysArgs&, int&) {
    return GUEST_ENOSYS;
}
std::int32_t sys_resolve(Machine&, const SysArgs&, int&) {
    return GUEST_ENOSYS;
}
std::int32_t sys_sendto(Machine&, const SysArgs&, int&) {
    return GUEST_ENOSYS;
}
std::int32_t sys_recvfrom(Machine&, const SysArgs&, int&) {
    return GUEST_ENOSYS;
}
std::int32_t sys_hostinfo(Machine&, const SysArgs&, int&) {
    return GUEST_ENOSYS;
}

}  // namespace virari
