// The command line: options before the program path, help and version texts.
#pragma once

namespace virari {

inline constexpr const char* VERSION = "1.1";

enum class Action { Run, Help, HelpError, Version, BadOption, MissingValue };

struct CommandLine {
    Action action;
    double clock_hz;
    int show_stats;
    int interpret_only;      // --interpret
    int program_index;       // Run: argv index of the program path
    const char* bad_option;  // BadOption: the argument that is no option; MissingValue: the
                             // option that ends the command line without its value
    // Profiling: --profile FILE, --profile-event cycles, --coverage FILE, --perf-map.
    const char* profile_path;
    const char* coverage_path;
    int profile_cycles;
    int perf_map;
};

// Reads argv[1..] up to the program position.  Prints nothing and never exits, but for an option
// whose value is missing or wrong: one line on standard error, then status 1.
CommandLine parse_command_line(int argc, char** argv, double default_clock_hz);

// The clock in Hz that `--mhz TEXT` asks for: TEXT read as atof reads it, times a million; 0
// (no limit) for 0 and below, text, infinity, NaN and clocks outside 0.001 Hz to 1 THz.
double clock_from_mhz(const char* text);

// The help text ("virari 1.1 - the TUQ virtual machine: ...").
void print_help();

}  // namespace virari
