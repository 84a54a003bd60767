// System calls as text, the way strace shows them: SYS_WRITE(1, "hello\n", 6) = 6.
#pragma once

#include <cstdint>
#include <string>

#include "virari/core/machine.h"

namespace virari::dbg {

// The call with its arguments decoded from the argument vector and guest memory: descriptors
// and numbers in decimal, strings quoted (at most 32 bytes shown), addresses in hexadecimal.
// With `done` the call has returned `result`, and the buffers it filled are shown filled.
std::string call_text(const Machine& m, const std::uint32_t* args, int nargs, bool done,
                      std::int32_t result);

// The result: "6", or "-2 ENOENT" for an error number.
std::string result_text(std::uint32_t num, std::int32_t result);

// The call number that `name` stands for: "SYS_WRITE", "write", "1".  -1 when none does.
int syscall_number(const std::string& name);

// `text` quoted with C escapes, cut after `limit` bytes with "..." after the quote.
std::string quoted(const std::uint8_t* text, std::size_t length, std::size_t limit);

}  // namespace virari::dbg
