// Child programs: the process-wide ring of their exit statuses and how deeply runs nest.
#pragma once

#include <cstdint>

namespace virari {

constexpr int CHILD_SLOTS = 64;  // statuses kept; read back under ids 100..163
constexpr std::int32_t FIRST_CHILD_ID = 100;
constexpr int MAX_SPAWN_ARGS = 32;                 // the program path and at most 31 words
constexpr std::uint32_t SPAWN_STRING_SIZE = 1024;  // argument string: 1023 bytes and a zero

// Children may start children of their own.  Every nested run holds a host call frame chain
// and a guest memory until it ends, so nesting stops here: a spawn made by a run that is
// already this many levels below the top-level program starts nothing and returns
// GUEST_EAGAIN.  Deep enough for any real program, far from what the host stack can hold.
constexpr int MAX_SPAWN_DEPTH = 64;

extern std::int32_t nchild;                    // slots filled in this pass; the next slot
extern std::int32_t child_codes[CHILD_SLOTS];  // exit statuses of finished children
extern int spawn_depth;                        // child runs now under way (0 at top level)

}  // namespace virari
