#include "virari/frontend/options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "virari/core/settings.h"

namespace virari {

bool parse_memory_size(const char* text, std::uint64_t* bytes) {
    std::uint64_t value = 0;
    const char* p = text;
    for (; *p >= '0' && *p <= '9'; ++p) {
        const std::uint64_t digit = std::uint64_t(*p - '0');
        if (value > (UINT64_MAX - digit) / 10) return false;
        value = value * 10 + digit;
    }
    if (p == text) return false;
    int shift = 0;
    if (*p == 'K' || *p == 'k') shift = 10;
    if (*p == 'M' || *p == 'm') shift = 20;
    if (*p == 'G' || *p == 'g') shift = 30;
    if (shift != 0) ++p;
    if (*p != '\0' || value == 0 || value > (UINT64_MAX >> shift)) return false;
    *bytes = value << shift;
    return true;
}

// The options of a run that confines its guest.  Returns how many arguments were taken (1 or
// 2), or 0 when `a` is none of them; an option with a missing or bad value sets cl.action.
static int confinement_option(int argc, char** argv, int i, CommandLine& cl) {
    const char* a = argv[i];
    const bool takes_value = std::strcmp(a, "--net") == 0 || std::strcmp(a, "--sandbox") == 0 ||
                             std::strcmp(a, "--max-memory") == 0;
    if (std::strcmp(a, "--no-spawn") == 0) {
        cl.no_spawn = 1;
        return 1;
    }
    if (!takes_value) return 0;
    cl.bad_option = a;
    if (i + 1 >= argc) {
        cl.action = Action::MissingValue;
        return 1;
    }
    const char* v = argv[i + 1];
    cl.bad_value = v;  // read only when the value turns out bad
    if (std::strcmp(a, "--sandbox") == 0) {
        cl.root_dir = v;
        cl.net_mode = NET_NONE;
    } else if (std::strcmp(a, "--max-memory") == 0) {
        if (!parse_memory_size(v, &cl.max_memory)) {
            cl.action = Action::BadValue;
            cl.value_wanted = "a size above 0 (bytes, or a number with K, M or G)";
        }
    } else if (std::strcmp(v, "all") == 0) {
        cl.net_mode = NET_ALL;
    } else if (std::strcmp(v, "loopback") == 0) {
        cl.net_mode = NET_LOOPBACK;
    } else if (std::strcmp(v, "none") == 0) {
        cl.net_mode = NET_NONE;
    } else {
        cl.action = Action::BadValue;
        cl.value_wanted = "all, loopback or none";
    }
    return 2;
}

CommandLine parse_command_line(int argc, char** argv, double default_clock_hz) {
    CommandLine cl{Action::Run, default_clock_hz, 0,       0,      0, nullptr, NET_ALL, 0,
                   0,           nullptr,          nullptr, nullptr};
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
        } else if (const int taken = confinement_option(argc, argv, i, cl); taken != 0) {
            if (cl.action != Action::Run) return cl;
            i += taken;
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
