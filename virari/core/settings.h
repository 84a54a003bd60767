// Process-wide settings: set once by the command line, read by every run (children included).
#pragma once

#include <cstdint>

namespace virari {

constexpr double RATED_CLOCK_HZ = 25000000.0;  // the ZR-32 CPU's rated 25 MHz

extern double clock_hz;         // ZR-32 clock in Hz; not above 0 means no limit (turbo)
extern int show_stats;          // print a statistics line at the end of every run
extern std::uint64_t start_ms;  // host tick just before the top-level run (origin of SYS_TIME)
// Every run, children included, on the interpreters (--interpret): the translators' results
// held against the reference on any program, without a rebuild.
extern int interpret_only;
// File confinement (--root, --read-only, --no-files): every path a guest names is resolved
// beneath root_dir (nullptr: the host's paths as they are; else the absolute directory);
// read_only refuses every write, remove and rename; no_files refuses every file call.
extern const char* root_dir;
extern int read_only;
extern int no_files;
// The limits of the whole run, children included (--max-instructions, --timeout): 0 = none.
extern std::int64_t max_instructions;
extern double timeout_seconds;

// What a run may reach, for programs the user does not trust (every run, children included).
enum NetMode { NET_ALL, NET_LOOPBACK, NET_NONE };
extern int net_mode;              // --net: NET_ALL as the TUQ system has it
extern int no_spawn;              // --no-spawn: every spawn refused
extern std::uint64_t max_memory;  // --max-memory: guest memory of the whole run; 0 = none

}  // namespace virari
