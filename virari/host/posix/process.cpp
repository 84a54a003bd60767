#include "virari/host/process.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace virari::host {

static LastWrite last_write_hook;

static const int ENDING_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

static sigset_t ending_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : ENDING_SIGNALS) sigaddset(&set, sig);
    return set;
}

// Ends the process as `sig` does when nobody handles it, so that the parent sees the signal
// (a shell: 128 + its number).  Only async-signal-safe calls.
[[noreturn]] static void end_by_signal(int sig) {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    (void)sigaction(sig, &dfl, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    (void)raise(sig);  // pending while we are still inside its handler ...
    (void)sigprocmask(SIG_UNBLOCK, &only, nullptr);  // ... and delivered here
    _exit(128 + sig);  // not reached: the default action of these signals ends the process
}

static void on_ending_signal(int sig) {
    if (last_write_hook) last_write_hook();
    end_by_signal(sig);
}

// Opens the null device onto `fd` when fd is closed.
static bool fill_if_closed(int fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) return true;
    const int null_fd = ::open("/dev/null", O_RDWR);
    if (null_fd < 0) return false;
    if (null_fd == fd) return true;  // the lowest free number: this one
    const bool ok = dup2(null_fd, fd) == fd;
    (void)::close(null_fd);
    return ok;
}

bool prepare_process(LastWrite last_write) {
    for (int fd = 0; fd <= 2; ++fd)
        if (!fill_if_closed(fd)) return false;

    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGXFSZ, SIG_IGN);

    last_write_hook = last_write;
    struct sigaction sa {};
    sa.sa_handler = on_ending_signal;
    sa.sa_mask = ending_signals();  // one last write, however many signals arrive
    for (int sig : ENDING_SIGNALS) {
        struct sigaction old {};
        // A signal ignored when we started (nohup, a background job) stays ignored.
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        (void)sigaction(sig, &sa, nullptr);
    }
    return true;
}

void end_by_broken_pipe() {
    const sigset_t held = ending_signals();
    (void)sigprocmask(SIG_BLOCK, &held, nullptr);  // no second last write from a signal
    if (last_write_hook) last_write_hook();
    end_by_signal(SIGPIPE);
}

// Holds nest: only the outermost one blocks and releases.
static int hold_depth;

HoldEndSignals::HoldEndSignals() {
    if (hold_depth++ > 0) return;
    const sigset_t held = ending_signals();
    (void)sigprocmask(SIG_BLOCK, &held, nullptr);
}

HoldEndSignals::~HoldEndSignals() {
    if (--hold_depth > 0) return;
    const sigset_t held = ending_signals();
    (void)sigprocmask(SIG_UNBLOCK, &held, nullptr);  // a signal that came meanwhile acts now
}

}  // namespace virari::host
