#include "virari/host/process.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "virari/host/wait_break.h"

namespace virari::host {

static LastWrite last_write_hook;

struct EndingSignal {
    int number;
    const char* name;
};
static const EndingSignal ENDING_SIGNALS[] = {
    {SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}};

static sigset_t ending_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (const EndingSignal& ending : ENDING_SIGNALS) sigaddset(&set, ending.number);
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

static const char* const STREAM_NAMES[] = {"standard input", "standard output", "standard error"};

// Opens the null device onto `fd` when fd is closed.  Empty, or why it could not.
static std::string fill_if_closed(int fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) return {};
    const int null_fd = ::open("/dev/null", O_RDWR);
    bool filled = null_fd >= 0;
    if (filled && null_fd != fd) {  // else the lowest free number, this one, is already filled
        filled = dup2(null_fd, fd) == fd;
        const int dup_errno = errno;
        (void)::close(null_fd);
        errno = dup_errno;
    }
    if (filled) return {};
    return std::string("cannot open /dev/null in place of the closed ") + STREAM_NAMES[fd] + ": " +
           std::strerror(errno);
}

static std::string cannot(const char* what, const char* signal_name) {
    return std::string("cannot ") + what + " " + signal_name + ": " + std::strerror(errno);
}

std::string prepare_process(LastWrite last_write) {
    for (int fd = 0; fd <= 2; ++fd) {
        std::string why = fill_if_closed(fd);
        if (!why.empty()) return why;
    }

    // Without these a reader gone or a file grown too big would end the runner unannounced.
    if (::signal(SIGPIPE, SIG_IGN) == SIG_ERR) return cannot("ignore", "SIGPIPE");
    if (::signal(SIGXFSZ, SIG_IGN) == SIG_ERR) return cannot("ignore", "SIGXFSZ");

    last_write_hook = last_write;
    struct sigaction sa {};
    sa.sa_handler = on_ending_signal;
    sa.sa_mask = ending_signals();  // one last write, however many signals arrive
    for (const EndingSignal& ending : ENDING_SIGNALS) {
        struct sigaction old {};
        if (sigaction(ending.number, nullptr, &old) != 0) return cannot("catch", ending.name);
        // A signal ignored when we started (nohup, a background job) stays ignored.
        if (old.sa_handler == SIG_IGN) continue;
        if (sigaction(ending.number, &sa, nullptr) != 0) return cannot("catch", ending.name);
    }
    return {};
}

void end_by_broken_pipe() {
    const sigset_t held = ending_signals();
    (void)sigprocmask(SIG_BLOCK, &held, nullptr);  // no second last write from a signal
    if (last_write_hook) last_write_hook();
    end_by_signal(SIGPIPE);
}

static volatile sig_atomic_t interrupt_noted;

static void note_interrupt(int) {
    interrupt_noted = 1;
    break_waits();  // a guest waiting in a call stops too, where the debugger allows it
}

void catch_interrupts() {
    struct sigaction old {};
    if (sigaction(SIGINT, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) return;
    struct sigaction sa {};
    sa.sa_handler = note_interrupt;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;  // a console read under way goes on; the run stops after it
    (void)sigaction(SIGINT, &sa, nullptr);
}

bool interrupt_requested() {
    if (!interrupt_noted) return false;
    interrupt_noted = 0;
    return true;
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
