// virari (also installed as tuqrun): runs one ZRE guest program and exits with its status.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "virari/core/limits.h"
#include "virari/core/settings.h"
#include "virari/frontend/options.h"
#include "virari/host/clock.h"
#include "virari/host/confine_process.h"
#include "virari/host/process.h"
#include "virari/loader/run_file.h"
#include "virari/profile/collector.h"
#include "virari/profile/perf_map.h"
#include "virari/profile/writers.h"
#include "virari/sys/fd_table.h"

namespace {

// The files of --profile and --coverage, written whatever way the run ended (a fault included);
// false after saying which could not be written.
bool write_profiles(const virari::profile::Profile& profile, const virari::CommandLine& cl) {
    using namespace virari::profile;
    if (profile.frames.empty()) return true;  // the program never ran: nothing to write
    bool any_cycles = false;
    for (const Program& program : profile.programs)
        any_cycles |= program.target == virari::TARGET_ZR32;
    if (cl.profile_path && cl.profile_cycles && !any_cycles)
        std::fputs("virari: TUQ-VM32 has no cycles: the profile's cycle counts are all 0\n",
                   stderr);
    std::string why;
    if (cl.profile_path)
        why = write_profile(profile, cl.profile_path,
                            cl.profile_cycles ? Event::CYCLES : Event::INSTRUCTIONS);
    if (why.empty() && cl.coverage_path) why = write_lcov(profile, cl.coverage_path);
    if (!why.empty()) std::fprintf(stderr, "virari: %s\n", why.c_str());
    return why.empty();
}

}  // namespace

// What the runner itself reads and writes after the load, outside the guest's files.
static std::vector<std::string> own_reads;
static std::vector<std::string> own_writes;

// A run with any of the switches for guests not trusted also confines the runner process, as a
// second wall behind the system-call layer's checks.
static void confine_runner() {
    using namespace virari;
    const bool confined = root_dir || read_only || no_files || net_mode == NET_NONE || no_spawn;
    if (!confined) return;
    const host::ProcessConfinement rules{
        root_dir, !no_files, !no_files && !read_only, net_mode != NET_NONE, own_reads, own_writes};
    const std::string warning = host::confine_process(rules);
    if (!warning.empty()) std::fprintf(stderr, "virari: warning: %s\n", warning.c_str());
}

int main(int argc, char** argv) {
    using namespace virari;
    // Before anything else: the console must be the console, and a signal must not lose what a
    // guest has written.  Without that there is nothing sound to run on.
    const std::string not_ready = host::prepare_process(write_out_guest_files);
    if (!not_ready.empty()) {
        std::fprintf(stderr, "virari: %s\n", not_ready.c_str());
        return 1;
    }
    const CommandLine cl = parse_command_line(argc, argv, clock_hz);
    switch (cl.action) {
        case Action::Version: std::printf("virari %s\n", VERSION); return 0;
        case Action::Help: print_help(); return 0;
        case Action::HelpError: print_help(); return 1;
        case Action::BadOption:
            std::fprintf(stderr, "virari: unknown option %s\n", cl.bad_option);
            return 1;
        case Action::MissingValue:
            std::fprintf(stderr, "virari: option %s needs a value\n", cl.bad_option);
            return 1;
        case Action::Run: break;
    }
    clock_hz = cl.clock_hz;
    show_stats = cl.show_stats;
    interpret_only = cl.interpret_only;
    net_mode = cl.net_mode;
    no_spawn = cl.no_spawn;
    max_memory = cl.max_memory;
    if (cl.profile_path || cl.coverage_path)
        own_reads.push_back(profile::with_extension(argv[cl.program_index], ".map"));
    for (const char* output : {cl.profile_path, cl.coverage_path})
        if (output) own_writes.push_back(output);
    after_top_level_load = confine_runner;

    // Made only for a profiled run: its tables are tens of kilobytes a short run would touch.
    std::optional<profile::Profile> profile;
    if (cl.profile_path || cl.coverage_path) profile::active = &profile.emplace();
    if (cl.perf_map && !profile::perf_map_start()) return 1;

    start_ms = host::tick_ms();
    limits_start_clock();
    // A wait for console input that ends at the deadline must see every byte not yet read.
    if (timeout_seconds > 0.0) std::setvbuf(stdin, nullptr, _IONBF, 0);
    const int status =
        run_file(argv[cl.program_index], argc - cl.program_index, &argv[cl.program_index]);
    std::fflush(stdout);
    const bool written = !profile || write_profiles(*profile, cl);
    {
        const host::HoldEndSignals hold;  // a signal now would write the same bytes again
        write_out_guest_files();
    }
    if (!written) return 1;
    return status < 0 ? 1 : status;
}
