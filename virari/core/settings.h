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

// What a run may reach, for programs the user does not trust (every run, children included).
enum NetMode { NET_ALL, NET_LOOPBACK, NET_NONE };
extern int net_mode;              // --net: NET_ALL as the TUQ system has it
extern int no_spawn;              // --no-spawn: every spawn refused
extern std::uint64_t max_memory;  // --max-memory: guest memory of the whole run; 0 = none
extern const char* root_dir;      // nullptr = none; the resolved absolute directory
extern int read_only;             // --read-only: guest files are never written
extern int no_files;              // --no-files: every file call refused

}  // namespace virari
