// virari-dbg: runs a guest program under a debugger, traces its system calls, or records and
// replays its run.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/dbg/dap_adapter.h"
#include "tools/dbg/gate.h"
#include "tools/dbg/session.h"
#include "virari/core/printable.h"
#include "virari/core/settings.h"
#include "virari/frontend/options.h"
#include "virari/host/clock.h"
#include "virari/host/process.h"
#include "virari/host/wait_break.h"
#include "virari/loader/run_file.h"
#include "virari/loader/zre.h"
#include "virari/profile/collector.h"
#include "virari/profile/writers.h"
#include "virari/sys/fd_table.h"

namespace {

const char* const USAGE =
    "usage: virari-dbg [OPTIONS] PROGRAM.ZRE [args...]\n"
    "       virari-dbg --dap | --dap-port N    (the program comes with the launch request)\n"
    "Runs a ZR-32 or TUQ-VM32 guest program under a debugger, as virari runs it.\n"
    "  --mhz N, --turbo   the ZR-32 clock, as for virari (default 25 MHz)\n"
    "  --stats            the statistics line at the end of the run, as for virari\n"
    "  -x FILE            run the commands in FILE, then quit (may be repeated)\n"
    "  -ex COMMAND        run COMMAND, then quit (may be repeated, mixed with -x)\n"
    "  -batch             read no commands from standard input (as gdb -batch)\n"
    "  --map FILE         the program's map (default: PROGRAM.map beside it, if there)\n"
    "  --trace-syscalls   run to the end, printing every system call on standard error\n"
    "  --record LOG       run to the end, keeping every system call's outcome in LOG\n"
    "  --replay LOG       run again from LOG without touching the host\n"
    "  --dap              serve the Debug Adapter Protocol on standard input and output\n"
    "  --dap-port N       serve it to one client on 127.0.0.1:N\n"
    "  --profile FILE, --coverage FILE, --profile-event cycles\n"
    "                     with one of the three above: the profile and coverage, as for virari\n"
    "Without -x or -ex, commands are read from standard input; type help for the list.\n";

// --profile, --coverage and --profile-event, as virari takes them.
struct ProfileRequest {
    const char* profile_path = nullptr;
    const char* coverage_path = nullptr;
    virari::profile::Event event = virari::profile::Event::INSTRUCTIONS;
};

// Whether argv[i] is one of them with its value; i is then on the value.
bool parse_profile_option(int argc, char** argv, int& i, ProfileRequest& wanted) {
    if (i + 1 >= argc) return false;
    const std::string a = argv[i], value = argv[i + 1];
    if (a == "--profile") {
        wanted.profile_path = argv[i + 1];
    } else if (a == "--coverage") {
        wanted.coverage_path = argv[i + 1];
    } else if (a == "--profile-event" && (value == "cycles" || value == "instructions")) {
        wanted.event = value == "cycles" ? virari::profile::Event::CYCLES
                                         : virari::profile::Event::INSTRUCTIONS;
    } else {
        return false;
    }
    i += 1;
    return true;
}

// A session stops and steps under its commands: only a run to the end is profiled.  False
// after the message when one is asked for without it.
bool profile_allowed(const ProfileRequest& wanted, bool run_to_end) {
    if (!(wanted.profile_path || wanted.coverage_path) || run_to_end) return true;
    std::fprintf(stderr,
                 "virari-dbg: --profile and --coverage need a run to the end without commands "
                 "(--trace-syscalls, --record or --replay)\n");
    return false;
}

// False after the message when a file could not be written.
bool write_profile_files(const virari::profile::Profile& profile, const ProfileRequest& wanted) {
    using namespace virari::profile;
    if (profile.frames.empty()) return true;  // nothing ran
    std::string why;
    if (wanted.profile_path) why = write_profile(profile, wanted.profile_path, wanted.event);
    if (why.empty() && wanted.coverage_path) why = write_lcov(profile, wanted.coverage_path);
    if (!why.empty()) std::fprintf(stderr, "virari-dbg: %s\n", why.c_str());
    return why.empty();
}

}  // namespace

int main(int argc, char** argv) {
    using namespace virari;
    // As for the runner: the console streams are the console, and a signal that ends the
    // debugger first writes out what guests were told is written.
    const std::string not_ready = host::prepare_process(write_out_guest_files);
    if (!not_ready.empty()) {
        std::fprintf(stderr, "virari-dbg: %s\n", not_ready.c_str());
        return 1;
    }
    dbg::SessionOptions opt;
    bool trace = false;
    const char* record = nullptr;
    const char* replay = nullptr;
    int dap_port = -1;  // 0: standard input and output
    ProfileRequest wanted;
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; ++i) {
        const std::string a = argv[i];
        const bool has_value = i + 1 < argc;
        if (a == "--help" || a == "-h") {
            std::fputs(USAGE, stdout);
            return 0;
        } else if (a == "--version") {
            std::printf("virari-dbg %s\n", VERSION);
            return 0;
        } else if (a == "--turbo") {
            clock_hz = 0.0;
        } else if (a == "--mhz" && has_value) {
            clock_hz = clock_from_mhz(argv[++i]);
        } else if (a == "--stats") {
            show_stats = 1;
        } else if (a == "-batch" || a == "--batch") {
            opt.batch = true;
        } else if (a == "-x" && has_value) {
            opt.scripts.push_back(argv[++i]);
        } else if (a == "-ex" && has_value) {
            opt.scripts.push_back(std::string("-ex ") + argv[++i]);
        } else if (a == "--map" && has_value) {
            opt.map = argv[++i];
        } else if (a == "--trace-syscalls") {
            trace = true;
        } else if (a == "--record" && has_value) {
            record = argv[++i];
        } else if (a == "--replay" && has_value) {
            replay = argv[++i];
        } else if (a == "--dap") {
            dap_port = 0;
        } else if (a == "--dap-port" && has_value) {
            dap_port = std::atoi(argv[++i]);
            if (dap_port <= 0) dap_port = 65536;  // refused, with the reason, below
        } else if (!has_value &&
                   (a == "--mhz" || a == "-x" || a == "-ex" || a == "--map" || a == "--record" ||
                    a == "--replay" || a == "--dap-port" || a == "--profile" || a == "--coverage" ||
                    a == "--profile-event")) {
            std::fprintf(stderr, "virari-dbg: option %s needs a value\n%s", a.c_str(), USAGE);
            return 1;
        } else if (parse_profile_option(argc, argv, i, wanted)) {
            // i moved past the option
        } else {
            std::fprintf(stderr, "virari-dbg: unknown option %s\n%s", a.c_str(), USAGE);
            return 1;
        }
    }
    // A pause may reach a guest that waits in a system call (a debugger's pause breaks the
    // wait); the guest's console input is then read unbuffered, so that the wait sees all of it.
    if (host::prepare_wait_breaks() && dap_port != 0) std::setvbuf(stdin, nullptr, _IONBF, 0);
    if (dap_port >= 0) {
        dbg::install_gate();
        const int served = dap_port == 0 ? dbg::serve_dap_stdio() : dbg::serve_dap_port(dap_port);
        const host::HoldEndSignals hold;
        write_out_guest_files();
        return served;
    }
    if (i >= argc) {
        std::fputs(USAGE, stderr);
        return 1;
    }
    if (record && replay) {
        std::fprintf(stderr, "virari-dbg: --record and --replay exclude each other\n");
        return 1;
    }
    const bool run_to_end = opt.scripts.empty() && (trace || record || replay);
    if (!profile_allowed(wanted, run_to_end)) return 1;
    profile::Profile profile;
    if (wanted.profile_path || wanted.coverage_path) profile::active = &profile;
    opt.program = argv[i];
    for (int k = i; k < argc; ++k) opt.argv.push_back(argv[k]);

    dbg::install_gate();
    if (trace) dbg::gate.trace = stderr;

    std::vector<dbg::CallRecord> log;
    if (record || replay) {
        // The log names the program by the bytes of its file and its arguments.
        std::vector<std::uint8_t> program;
        const LoadError error = read_zre_file(opt.program.c_str(), program);
        if (error != LoadError::None) {
            if (error != LoadError::Silent)
                std::fprintf(stderr, "virari: %s\n",
                             load_error_text(error, opt.program.c_str(), 0).c_str());
            return 1;
        }
        const dbg::LogIdentity id = dbg::identity_of(program, argc - i, argv + i);
        if (record) {
            dbg::gate.record = std::fopen(record, "wb");
            if (!dbg::gate.record || !dbg::write_log_header(dbg::gate.record, id)) {
                std::fprintf(stderr, "virari-dbg: cannot write %s: %s\n",
                             virari::printable(record).c_str(), std::strerror(errno));
                return 1;
            }
        } else {
            const std::string why = dbg::read_log(replay, id, log);
            if (!why.empty()) {
                std::fprintf(stderr, "virari-dbg: %s\n", why.c_str());
                return 1;
            }
            dbg::gate.replay = &log;
            opt.replaying = true;
        }
    }

    int status = 0;
    if (run_to_end) {
        // No commands: the run goes to its end on the engine, as virari runs it.
        start_ms = host::tick_ms();
        status = run_file(argv[i], argc - i, &argv[i]);
        if (dbg::gate.diverged)
            std::fprintf(stderr, "virari-dbg: the replay left the recorded path: %s\n",
                         dbg::gate.divergence.c_str());
        if (trace) std::fprintf(stderr, "+++ exited with %d +++\n", status);
        status = status < 0 ? 1 : status;
        if (!write_profile_files(profile, wanted)) status = 1;
    } else {
        status = dbg::run_session(opt);
    }
    std::fflush(stdout);
    {
        const host::HoldEndSignals hold;  // a signal now would write the same bytes again
        write_out_guest_files();
    }
    if (dbg::gate.record) std::fclose(dbg::gate.record);
    return status;
}
