// virari (also installed as tuqrun): runs one ZRE guest program and exits with its status.
#include <csignal>
#include <cstdio>

#include "virari/core/settings.h"
#include "virari/frontend/options.h"
#include "virari/host/clock.h"
#include "virari/loader/run_file.h"
#include "virari/sys/fd_table.h"

int main(int argc, char** argv) {
    using namespace virari;
    const CommandLine cl = parse_command_line(argc, argv, clock_hz);
    switch (cl.action) {
        case Action::Version: std::printf("virari %s\n", VERSION); return 0;
        case Action::Help: print_help(); return 0;
        case Action::HelpError: print_help(); return 1;
        case Action::BadOption:
            std::fprintf(stderr, "virari: unknown option %s\n", cl.bad_option);
            return 1;
        case Action::Run: break;
    }
    clock_hz = cl.clock_hz;
    show_stats = cl.show_stats;

    // A reader or peer that has gone away must never kill the runner: writes report it instead.
    std::signal(SIGPIPE, SIG_IGN);

    start_ms = host::tick_ms();
    const int status =
        run_file(argv[cl.program_index], argc - cl.program_index, &argv[cl.program_index]);
    std::fflush(stdout);
    flush_guest_files();
    return status < 0 ? 1 : status;
}
