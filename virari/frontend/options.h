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
};

// Reads argv[1..] up to the program position.  The limit options go straight to the settings;
// a limit without a usable value is the one case that prints (why) and exits with status 1.
CommandLine parse_command_line(int argc, char** argv, double default_clock_hz);

// The help text ("virari 1.1 - the TUQ virtual machine: ...").
void print_help();

}  // namespace virari
