// The system-call gate of the engine fuzz targets, linked in place of the real dispatcher.  It
// keeps every guest-memory check of the real calls and refuses every host effect: console
// output goes to a sink, the console is at its end, no file, socket or child ever exists, and
// nothing sleeps.  Calls without host effects are served by the real handlers.  Fault reports
// are recorded, not printed, and so is every call (see engine_trace.h).
#include <cstdint>
#include <cstring>

#include "tests/fuzz/engine_trace.h"
#include "virari/core/fault.h"
#include "virari/sys/calls.h"
#include "virari/sys/guest_mem.h"
#include "virari/sys/syscall.h"

namespace virari {

fuzz::EngineTrace fuzz::trace;

int report_fault(const Machine&, const char* kind, std::uint32_t at, std::uint32_t pc) {
    fuzz::trace.fault_kind = kind;
    fuzz::trace.fault_at = at;
    fuzz::trace.fault_pc = pc;
    return FAULT_STATUS;
}

namespace {
volatile std::uint32_t output_sink;

std::int32_t write_to_sink(const Machine& m, const SysArgs& a) {
    if (!guest_range_ok(m, a.a2, a.a3)) return GUEST_EINVAL;
    if (a.a1 != 1 && a.a1 != 2) return GUEST_EBADF;
    std::uint32_t sum = 0;
    for (std::uint32_t i = 0; i < a.a3; ++i) sum += m.mem[a.a2 + i];  // read every byte
    output_sink = sum;
    return std::int32_t(a.a3);
}

// Paths are copied exactly as the real calls copy them, then refused as missing.
std::int32_t refuse_path(const Machine& m, std::uint32_t a) {
    char path[GUEST_PATH_MAX];
    return copy_guest_path(m, a, path) != 0 ? GUEST_EINVAL : GUEST_ENOENT;
}
}  // namespace

const char* syscall_name(std::uint32_t) {
    return nullptr;
}

int syscall_arg_count(std::uint32_t) {
    return -1;
}

namespace {

// The gate's own handler for every call, under the handler's name: the real one where the call
// has no host effect, a stand-in otherwise.  A call added to VIRARI_SYSCALLS without a decision
// here does not compile.
namespace gate {
using virari::sys_exit;
using virari::sys_sbrk;
using virari::sys_stub14;
using virari::sys_stub5;
using virari::sys_stub9;
using virari::sys_sysinfo;
using virari::sys_wait;

std::int32_t sys_write(Machine& m, const SysArgs& a, int&) {
    return write_to_sink(m, a);
}
std::int32_t sys_read(Machine& m, const SysArgs& a, int&) {
    if (!guest_range_ok(m, a.a2, a.a3)) return GUEST_EINVAL;
    return a.a1 == 0 ? 0 : GUEST_EBADF;  // the console is at its end
}
std::int32_t sys_open(Machine& m, const SysArgs& a, int&) {
    return refuse_path(m, a.a1);
}
std::int32_t sys_close(Machine&, const SysArgs& a, int&) {
    return std::int32_t(a.a1) < 3 ? 0 : GUEST_EBADF;
}
std::int32_t sys_spawn(Machine& m, const SysArgs& a, int&) {
    return refuse_path(m, a.a1);
}
std::int32_t sys_time(Machine&, const SysArgs&, int&) {
    return 0;
}
std::int32_t sys_sleep(Machine&, const SysArgs&, int&) {
    return 0;
}
std::int32_t sys_remove(Machine& m, const SysArgs& a, int&) {
    return refuse_path(m, a.a1);
}
std::int32_t sys_listdir(Machine&, const SysArgs&, int&) {
    return -1;
}
std::int32_t sys_rename(Machine& m, const SysArgs& a, int&) {
    const std::int32_t r = refuse_path(m, a.a1);
    return r == GUEST_EINVAL ? r : refuse_path(m, a.a2);
}
std::int32_t sys_resolve(Machine& m, const SysArgs& a, int&) {
    return refuse_path(m, a.a1);
}
std::int32_t no_network(Machine&, const SysArgs&, int&) {
    return GUEST_ENETDOWN;
}
std::int32_t no_socket(Machine&, const SysArgs&, int&) {
    return GUEST_ENOTSOCK;
}
constexpr SysHandler sys_socket = no_network, sys_hostinfo = no_network;
constexpr SysHandler sys_connect = no_socket, sys_bind = no_socket, sys_listen = no_socket,
                     sys_accept = no_socket, sys_send = no_socket, sys_recv = no_socket,
                     sys_sendto = no_socket, sys_recvfrom = no_socket;
}  // namespace gate

const SysHandler gate_handlers[SYSCALL_COUNT] = {
#define VIRARI_SYSCALL_GATE(num, name, handler, nargs) gate::handler,
    VIRARI_SYSCALLS(VIRARI_SYSCALL_GATE)
#undef VIRARI_SYSCALL_GATE
};

std::int32_t serve(Machine* m, const SysArgs& a, int* end_run) {
    return a.num < SYSCALL_COUNT ? gate_handlers[a.num](*m, a, *end_run) : GUEST_ENOSYS;
}

void mix(std::uint64_t value) {
    fuzz::trace.syscalls = (fuzz::trace.syscalls ^ value) * 0x100000001B3u;  // FNV-1a step
}
}  // namespace

std::int32_t syscall_(Machine* m, const std::uint32_t* args, int nargs, int* end_run) {
    SysArgs a{};
    std::uint32_t* slots[5] = {&a.num, &a.a1, &a.a2, &a.a3, &a.a4};
    for (int i = 0; i < nargs && i < 5; ++i) *slots[i] = args[i];
    m->call_writes.count = 0;
    const std::int32_t result = serve(m, a, end_run);
    mix(std::uint64_t(nargs));
    for (std::uint32_t* slot : slots) mix(*slot);
    mix(std::uint32_t(result));
    return result;
}

}  // namespace virari
