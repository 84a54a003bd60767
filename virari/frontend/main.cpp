// virari (also installed as tuqrun): runs one ZRE guest program and exits with its status.
#include <cstdio>
#include <string>

#include "virari/core/limits.h"
#include "virari/core/settings.h"
#include "virari/frontend/options.h"
#include "virari/host/clock.h"
#include "virari/host/process.h"
#include "virari/loader/run_file.h"
#include "virari/sys/fd_table.h"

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

    start_ms = host::tick_ms();
    limits_start_clock();
    // A wait for console input that ends at the deadline must see every byte not yet read.
    if (timeout_seconds > 0.0) std::setvbuf(stdin, nullptr, _IONBF, 0);
    const int status =
        run_file(argv[cl.program_index], argc - cl.program_index, &argv[cl.program_index]);
    std::fflush(stdout);
    {
        const host::HoldEndSignals hold;  // a signal now would write the same bytes again
        write_out_guest_files();
    }
    return status < 0 ? 1 : status;
}
