// The state of one running guest, shared by the loader, both engines and the system calls.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace virari {

// Addresses below this are never valid; the first page exists (zero) but no access may reach it.
constexpr std::uint32_t GUEST_BASE = 4096;

// Target codes of the executable header.
constexpr int TARGET_VM32 = 0;
constexpr int TARGET_X86_64 = 1;
constexpr int TARGET_RISCV = 2;
constexpr int TARGET_ZR32 = 3;

// Why a run with a stop request came back (RunControl::stopped).
enum StopReason : std::int32_t {
    RUN_ENDED = 0,      // HALT, an ending system call or a fault: the engine returned the status
    STOPPED_COUNT = 1,  // icount reached stop_icount
    STOPPED_AT = 2,     // the next instruction lies at one of the stop addresses
};

// A request to stop a run early, made by a debugger through Machine::control (nullptr in every
// other run).  The engine stops before an instruction, with the record whole (registers, pc,
// counts, memory) exactly as an uninterrupted run would have them there, returns 0 and says
// why in `stopped`; calling it again with the same record goes on from there, as if the run had
// never stopped.  A stop address is not honoured for the first instruction of a call (the one
// at the pc it starts from), so that a run stopped at an address can go on from it.  Where both
// the count and an address call for the same stop, the reason given is the count.
struct RunControl {
    std::int64_t stop_icount;    // stop before any instruction once icount has reached this
    const std::uint32_t* stops;  // stop before executing an instruction at one of these
    std::uint32_t stop_count;    // addresses (sorted, ascending); nullptr/0: none
    std::int32_t stopped;        // set by the engine: a StopReason
    const char* fault;           // set by report_fault when the run faulted: the fault kind,
    std::uint32_t fault_at;      // the address its report names
    std::uint32_t fault_pc;      // and the pc it names
    // A ZR-32 run that stops only to be gone on from at once (a limit's check) keeps its pace:
    // set to 1, the engine keeps the pacing baseline here at each stop (and sets 2), and a
    // call that finds 2 goes on from that baseline instead of starting a new one.
    std::int32_t keep_pace;
    std::uint64_t pace_cycles, pace_tick;
};

inline bool stop_listed(const RunControl& c, std::uint32_t pc) {
    return c.stop_count && std::binary_search(c.stops, c.stops + c.stop_count, pc);
}

// The guest bytes one system call may have changed, as [addr, addr + len) spans inside memory:
// a translator looks there, and only there, for code the call rewrote.  No call writes more than
// two pieces; should more ever come, they are folded into one span that covers them all, so
// that a byte written is never left out.
constexpr std::uint32_t CALL_WRITES_MAX = 4;
struct GuestSpan {
    std::uint32_t addr;
    std::uint32_t len;
};
struct CallWrites {
    std::uint32_t count;  // spans in use, from the first
    GuestSpan spans[CALL_WRITES_MAX];
};

// One run's machine.  The whole record is zeroed before the loader fills it.
struct Machine {
    std::uint8_t* mem;         // guest memory, owned by the run_file call for this run
    std::uint32_t mem_size;    // bytes of guest memory, a multiple of 4096
    std::uint32_t brk;         // program break; also the lowest address a stack may reach
    std::uint32_t heap_limit;  // highest value the break may take: mem_size - stack_size
    std::uint32_t pc;          // program counter (both engines)
    std::uint32_t sp;          // stack-machine stack pointer
    std::uint32_t fp;          // stack-machine frame pointer
    std::uint32_t acc;         // stack-machine return-value register
    std::int64_t icount;       // instructions executed
    const char* name;          // program path as run_file received it (not copied)
    std::int32_t target;       // TARGET_VM32 or TARGET_ZR32
    std::uint32_t regs[16];    // ZR-32 registers r0..r15 (r13 is the stack pointer)
    std::uint64_t cycles;      // ZR-32 cycle counter
    RunControl* control;       // a debugger's stop request; nullptr in a normal run
    CallWrites call_writes;    // what the last system call wrote (set by syscall_)
    std::uint32_t code_end;    // the end of the code the file loaded (a profile's lines stop there)
    // Under --max-instructions or --timeout (limits.h), the count at which the engine must
    // next ask limit_reached(); the system-call gate may lower it.  Unused in other runs.
    std::int64_t limit_icount;
};

// The guest address rule: an access of `len` bytes at `addr` is valid exactly when addr is at
// least GUEST_BASE and addr + len, summed in 64 bits so it can never wrap, is at most mem_size.
inline bool guest_ok(const Machine& m, std::uint32_t addr, std::uint64_t len) {
    return addr >= GUEST_BASE && std::uint64_t{addr} + len <= m.mem_size;
}

// Little-endian access to guest bytes.  Callers check the address rule first.
inline std::uint32_t load_u32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;  // the host is little-endian (checked at build time in the loader)
}
inline std::uint16_t load_u16(const std::uint8_t* p) {
    std::uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
inline void store_u32(std::uint8_t* p, std::uint32_t v) {
    std::memcpy(p, &v, 4);
}
inline void store_u16(std::uint8_t* p, std::uint16_t v) {
    std::memcpy(p, &v, 2);
}

}  // namespace virari
