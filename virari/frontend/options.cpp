#include "virari/frontend/options.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "virari/core/settings.h"

namespace virari {

// --max-instructions N (a whole number above 0) and --timeout SECONDS (above 0, decimals
// allowed), straight into the process-wide settings; a value that is neither ends the runner.
static void read_limit(const char* option, const char* text) {
    char* end = nullptr;
    errno = 0;
    if (std::strcmp(option, "--timeout") == 0) {
        const double seconds = std::strtod(text, &end);
        // At most a year: beyond that the deadline is no limit, and the tick sum could wrap.
        if (end != text && *end == '\0' && errno == 0 && seconds > 0.0 && seconds <= 31.6e6) {
            timeout_seconds = seconds;
            return;
        }
        std::fprintf(stderr, "virari: --timeout needs a number of seconds above 0, not '%s'\n",
                     text);
    } else {
        const long long count = std::strtoll(text, &end, 10);
        if (end != text && *end == '\0' && errno == 0 && count > 0) {
            max_instructions = count;
            return;
        }
        std::fprintf(stderr, "virari: --max-instructions needs a whole number above 0, not '%s'\n",
                     text);
    }
    std::exit(1);
}

CommandLine parse_command_line(int argc, char** argv, double default_clock_hz) {
    CommandLine cl{Action::Run, default_clock_hz, 0, 0, 0, nullptr};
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
        } else if (std::strcmp(a, "--max-instructions") == 0 || std::strcmp(a, "--timeout") == 0) {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "virari: option %s needs a value\n", a);
                std::exit(1);
            }
            read_limit(a, argv[i + 1]);
            i += 2;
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
