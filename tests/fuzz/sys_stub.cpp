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

namespace {
std::int32_t serve(Machine* m, const SysArgs& a, int* end_run) {
    switch (a.num) {
        case SYS_EXIT: return sys_exit(*m, a, *end_run);
        case SYS_WRITE: return write_to_sink(*m, a);
        case SYS_READ:
            if (!guest_range_ok(*m, a.a2, a.a3)) return GUEST_EINVAL;
            return a.a1 == 0 ? 0 : GUEST_EBADF;  // the console is at its end
        case SYS_OPEN:
        case SYS_REMOVE:
        case SYS_SPAWN:
        case SYS_RESOLVE: return refuse_path(*m, a.a1);
        case SYS_RENAME: {
            const std::int32_t r = refuse_path(*m, a.a1);
            return r == GUEST_EINVAL ? r : refuse_path(*m, a.a2);
        }
        case SYS_CLOSE: return std::int32_t(a.a1) < 3 ? 0 : GUEST_EBADF;
        case SYS_STUB5: return 1;
        case SYS_SBRK: return sys_sbrk(*m, a, *end_run);
        case SYS_WAIT: return sys_wait(*m, a, *end_run);
        case SYS_STUB9: return 0;
        case SYS_TIME: return 0;
        case SYS_SLEEP: return 0;
        case SYS_LISTDIR: return -1;
        case SYS_STUB14: return -1;
        case SYS_SYSINFO: return sys_sysinfo(*m, a, *end_run);
        case SYS_SOCKET:
        case SYS_HOSTINFO: return GUEST_ENETDOWN;
        case SYS_CONNECT:
        case SYS_BIND:
        case SYS_LISTEN:
        case SYS_ACCEPT:
        case SYS_SEND:
        case SYS_RECV:
        case SYS_SENDTO:
        case SYS_RECVFROM: return GUEST_ENOTSOCK;
        default: return GUEST_ENOSYS;
    }
}

void mix(std::uint64_t value) {
    fuzz::trace.syscalls = (fuzz::trace.syscalls ^ value) * 0x100000001B3u;  // FNV-1a step
}
}  // namespace

std::int32_t syscall_(Machine* m, const std::uint32_t* args, int nargs, int* end_run) {
    SysArgs a{};
    std::uint32_t* slots[5] = {&a.num, &a.a1, &a.a2, &a.a3, &a.a4};
    for (int i = 0; i < nargs && i < 5; ++i) *slots[i] = args[i];
    const std::int32_t result = serve(m, a, end_run);
    mix(std::uint64_t(nargs));
    for (std::uint32_t* slot : slots) mix(*slot);
    mix(std::uint32_t(result));
    return result;
}

}  // namespace virari
