#include "virari/frontend/options.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "virari/core/settings.h"
#include "virari/host/confined.h"

namespace virari {
namespace {

// The clocks a run can keep and its statistics line can show: below a thousandth of a hertz a
// short program's time runs to hundreds of digits, above a terahertz no host keeps pace.
// Anything outside, infinity and NaN included, means no limit, as 0 and below do.
constexpr double SLOWEST_CLOCK_HZ = 1e-3;
constexpr double FASTEST_CLOCK_HZ = 1e12;

// An option that takes a value must not be the last argument: its value would otherwise be
// missing, and the user told which option wanted one.  Each value option asks this first.
bool needs_value(int argc, char** argv, int i, CommandLine& cl) {
    if (i + 1 < argc) return false;
    cl.action = Action::MissingValue;
    cl.bad_option = argv[i];
    return true;
}

}  // namespace

double clock_from_mhz(const char* text) {
    const double hz = std::atof(text) * 1000000.0;
    return std::isfinite(hz) && hz >= SLOWEST_CLOCK_HZ && hz <= FASTEST_CLOCK_HZ ? hz : 0.0;
}

// The profiling options; false when argv[i] is none of them (or lacks its value).
static bool parse_profile_option(int argc, char** argv, int& i, CommandLine& cl) {
    const char* a = argv[i];
    const bool has_value = i + 1 < argc;
    if (!has_value && (std::strcmp(a, "--profile") == 0 || std::strcmp(a, "--coverage") == 0 ||
                       std::strcmp(a, "--profile-event") == 0))
        return needs_value(argc, argv, i, cl);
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

// A value the option cannot take: one line, status 1, as for --root.
[[noreturn]] static void bad_value(const char* option, const char* wanted, const char* value) {
    std::fprintf(stderr, "virari: option %s takes %s, not '%s'\n", option, wanted, value);
    std::exit(1);
}

// The memory, network and spawn switches and --sandbox; false when argv[i] is none of them
// (or lacks its value).
static bool parse_untrusted_option(int argc, char** argv, int& i, CommandLine& cl) {
    const char* a = argv[i];
    if (std::strcmp(a, "--no-spawn") == 0) {
        cl.no_spawn = 1;
        i += 1;
        return true;
    }
    if (std::strcmp(a, "--net") != 0 && std::strcmp(a, "--sandbox") != 0 &&
        std::strcmp(a, "--max-memory") != 0)
        return false;
    if (needs_value(argc, argv, i, cl)) return true;
    const char* v = argv[i + 1];
    if (std::strcmp(a, "--sandbox") == 0) {
        // --root DIR --net none, DIR resolved as --root resolves it.
        static std::string root;
        root = host::absolute_directory(v);
        if (root.empty()) {
            std::fprintf(stderr, "virari: --sandbox %s: no such directory\n", v);
            std::exit(1);
        }
        root_dir = root.c_str();
        cl.net_mode = NET_NONE;
    } else if (std::strcmp(a, "--max-memory") == 0) {
        if (!parse_memory_size(v, &cl.max_memory))
            bad_value(a, "a size above 0 (bytes, or a number with K, M or G)", v);
    } else if (std::strcmp(v, "all") == 0) {
        cl.net_mode = NET_ALL;
    } else if (std::strcmp(v, "loopback") == 0) {
        cl.net_mode = NET_LOOPBACK;
    } else if (std::strcmp(v, "none") == 0) {
        cl.net_mode = NET_NONE;
    } else {
        bad_value(a, "all, loopback or none", v);
    }
    i += 2;
    return true;
}

CommandLine parse_command_line(int argc, char** argv, double default_clock_hz) {
    CommandLine cl{Action::Run, default_clock_hz, 0, 0, 0, nullptr, nullptr, nullptr, 0, 0,
                   NET_ALL, 0, 0};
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
        } else if (std::strcmp(a, "--mhz") == 0) {
            if (needs_value(argc, argv, i, cl)) return cl;
            cl.clock_hz = clock_from_mhz(argv[i + 1]);
            i += 2;
        } else if (std::strcmp(a, "--root") == 0) {
            if (i + 1 >= argc) {
                std::fputs("virari: option --root needs a value\n", stderr);
                std::exit(1);
            }
            // Resolved once, here: the runs' paths start from this directory whatever becomes
            // of the name later, and the host's current directory no longer matters.
            static std::string root;
            root = host::absolute_directory(argv[i + 1]);
            if (root.empty()) {
                std::fprintf(stderr, "virari: --root %s: no such directory\n", argv[i + 1]);
                std::exit(1);
            }
            root_dir = root.c_str();
            i += 2;
        } else if (std::strcmp(a, "--read-only") == 0) {
            read_only = 1;
            i += 1;
        } else if (std::strcmp(a, "--no-files") == 0) {
            no_files = 1;
            i += 1;
        } else if (parse_profile_option(argc, argv, i, cl)) {
            if (cl.action == Action::MissingValue) return cl;  // else i moved past the option
        } else if (std::strcmp(a, "--max-instructions") == 0 || std::strcmp(a, "--timeout") == 0) {
            if (needs_value(argc, argv, i, cl)) return cl;
            read_limit(a, argv[i + 1]);
            i += 2;
        } else if (parse_untrusted_option(argc, argv, i, cl)) {
            if (cl.action == Action::MissingValue) return cl;  // else i moved past the option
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
