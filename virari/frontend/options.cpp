#include "virari/frontend/options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace virari {

// The profiling options; false when argv[i] is none of them (or lacks its value).
static bool parse_profile_option(int argc, char** argv, int& i, CommandLine& cl) {
    const char* a = argv[i];
    const bool has_value = i + 1 < argc;
    if (std::strcmp(a, "--profile") == 0 && has_value) {
        cl.profile_path = argv[i + 1];
    } else if (std::strcmp(a, "--coverage") == 0 && has_value) {
        cl.coverage_path = argv[i + 1];
    } else if (std::strcmp(a, "--profile-event") == 0 && has_value &&
               (std::strcmp(argv[i + 1], "cycles") == 0 ||
                std::strcmp(argv[i + 1], "instructions") == 0)) {
        cl.profile_cycles = std::strcmp(argv[i + 1], "cycles") == 0;
    } else if (std::strcmp(a, "--perf-map") == 0) {
        cl.perf_map = 1;
        i += 1;
        return true;
    } else {
        return false;
    }
    i += 2;
    return true;
}

CommandLine parse_command_line(int argc, char** argv, double default_clock_hz) {
    CommandLine cl{Action::Run, default_clock_hz, 0, 0, 0, nullptr, nullptr, nullptr, 0, 0};
    int i = 1;
    while (i < argc) {
        const char* a = argv[i];
        if (std::strncmp(a, "--", 2) != 0) break;  // the program position
        if (std::strcmp(a, "--turbo") == 0) {
            cl.clock_hz = 0.0;
            i += 1;
        } else if (std::strcmp(a, "--stats") == 0) {
            cl.show_stats = 1;
            i += 1;
        } else if (std::strcmp(a, "--interpret") == 0) {
            cl.interpret_only = 1;
            i += 1;
        } else if (std::strcmp(a, "--mhz") == 0 && i + 1 < argc) {
            const double hz = std::atof(argv[i + 1]) * 1000000.0;
            cl.clock_hz = hz < 0.0 ? 0.0 : hz;
            i += 2;
        } else if (parse_profile_option(argc, argv, i, cl)) {
            // i moved past the option
        } else if (std::strcmp(a, "--version") == 0) {
            cl.action = Action::Version;
            return cl;
        } else if (std::strcmp(a, "--help") == 0) {
            break;
        } else {
            cl.action = Action::BadOption;
            cl.bad_option = a;
            return cl;
        }
    }
    if (i >= argc) {
        cl.action = Action::HelpError;  // no program path
    } else if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
        cl.action = Action::Help;
    } else {
        cl.program_index = i;
    }
    return cl;
}

void print_help() {
    std::printf(
        "virari %s - the TUQ virtual machine: runs ZR-32 (tuqcc -t zr32) and TUQ-VM32 (tuqcc -t "
        "vm) programs\nusage: tuqrun [--turbo] [--mhz N] [--stats] PROGRAM.ZRE [args...]\n  ZR-32 "
        "programs run at the CPU's rated 25 MHz; --mhz N picks another clock, --turbo removes the "
        "limit.\n  --stats prints instructions, cycles and time when the program ends.\n",
        VERSION);
}

}  // namespace virari
