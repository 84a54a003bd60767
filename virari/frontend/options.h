// The command line: options before the program path, help and version texts.
#pragma once

namespace virari {

inline constexpr const char* VERSION = "1.1";

enum class Action { Run, Help, HelpError, Version, BadOption };

struct CommandLine {
    Action action;
    double clock_hz;
    int show_stats;
    int interpret_only;      // --interpret
    int program_index;       // Run: argv index of the program path
    const char* bad_option;  // BadOption: the argument that is no option
    // Profiling: --profile FILE, --profile-event cycles, --coverage FILE, --perf-map.
    const char* profile_path;
    const char* coverage_path;
    int profile_cycles;
    int perf_map;
};

// Reads argv[1..] up to the program position; never exits or prints.
CommandLine parse_command_line(int argc, char** argv, double default_clock_hz);

// The help text ("virari 1.1 - the TUQ virtual machine: ...").
void print_help();

}  // namespace virari
