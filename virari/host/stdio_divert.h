// Standard output taken over for a protocol (virari-dbg --dap): the real standard output
// carries only the protocol's messages, while whatever else the process prints with stdio
// (the debugger's own texts) lands in a holding file that the program empties as it goes.
#pragma once

#include <cstddef>
#include <string>

namespace virari::host {

// Moves standard output aside as above and puts standard input and the real standard output
// into binary mode.  Empty on success, else the host's reason.
std::string divert_standard_output();

// Everything printed to standard output since the last call (stdout is flushed first).
std::string take_diverted_output();

// Writes all of `data` to the real standard output; false when it cannot (the reader is gone).
bool write_real_output(const void* data, std::size_t length);

// Reads what standard input has, up to `length` bytes, waiting for at least one; 0 at its end
// or on an error.
std::size_t read_standard_input(void* data, std::size_t length);

}  // namespace virari::host
