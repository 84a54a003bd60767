// The state of one running guest, shared by the loader, both engines and the system calls.
#pragma once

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
