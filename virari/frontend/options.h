// The command line: options before the program path, help and version texts.
#pragma once

#include <cstdint>

namespace virari {

inline constexpr const char* VERSION = "1.1";

// MissingValue and BadValue name the option in bad_option; BadValue says why in bad_value.
enum class Action { Run, Help, HelpError, Version, BadOption, MissingValue, BadValue };

struct CommandLine {
    Action action;
    double clock_hz;
    int show_stats;
    int interpret_only;      // --interpret
    int program_index;       // Run: argv index of the program path
    const char* bad_option;  // BadOption: the argument that is no option
    // For programs the user does not trust (settings.h has what each means).
    int net_mode;              // --net all|loopback|none; --sandbox: none
    int no_spawn;              // --no-spawn
    std::uint64_t max_memory;  // --max-memory SIZE in bytes; 0 = none
    const char* root_dir;      // --sandbox DIR, as given; nullptr = none
    const char* bad_value;     // BadValue: the value given
    const char* value_wanted;  // BadValue: what the option takes instead
};

// SIZE as --max-memory takes it: digits, then nothing (bytes) or K, M or G (binary multiples).
// False for anything else, 0, and sizes past 2^64 - 1.
bool parse_memory_size(const char* text, std::uint64_t* bytes);

// Reads argv[1..] up to the program position; never exits or prints.
CommandLine parse_command_line(int argc, char** argv, double default_clock_hz);

// The help text ("virari 1.1 - the TUQ virtual machine: ...").
void print_help();

}  // namespace virari
