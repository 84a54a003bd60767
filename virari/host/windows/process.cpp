// The Windows runner process: the console's control events in place of signals.
#include "virari/host/process.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "virari/host/wait_break.h"

namespace virari::host {

static LastWrite last_write_hook;
static HANDLE runner_thread;
// Taken by every HoldEndSignals and by the control handler: the last write never comes while
// the runner's thread is in the middle of writing a buffer out.  Ready before main runs.
namespace {
struct HoldLock {
    CRITICAL_SECTION section;
    HoldLock() { InitializeCriticalSection(&section); }
};
}  // namespace
static HoldLock hold;

// catch_interrupts() was called, and a Ctrl-C came since interrupt_requested() last looked.
static volatile LONG interrupts_caught;
static volatile LONG interrupt_noted;

// What a Windows program's status is after Ctrl-C.
constexpr UINT CTRL_C_STATUS = 0xC000013A;  // STATUS_CONTROL_C_EXIT
// A console reader gone has no status of its own on Windows: a POSIX shell's number for a
// program ended by a broken pipe (128 + 13) tells the same story to scripts on both hosts.
constexpr UINT BROKEN_PIPE_STATUS = 141;

// Ctrl-C, Ctrl-Break, the console window closed, a logoff or a shutdown.  The event arrives
// on a thread of its own while the runner's thread goes on, so that thread is stopped first,
// where it stands (outside every hold), and then the guests' files are written out.  The
// process ends at once: nothing may wait for a lock the stopped thread might hold.
static BOOL WINAPI on_console_event(DWORD event) {
    // A debugger's Ctrl-C stops its guest and brings the prompt back (catch_interrupts).
    if (interrupts_caught && (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT)) {
        InterlockedExchange(&interrupt_noted, 1);
        break_waits();  // a guest waiting in a call stops too, where the debugger allows it
        return TRUE;
    }
    EnterCriticalSection(&hold.section);
    SuspendThread(runner_thread);
    if (last_write_hook) last_write_hook();
    TerminateProcess(GetCurrentProcess(), CTRL_C_STATUS);
    return TRUE;
}

static const char* const STREAM_NAMES[] = {"standard input", "standard output", "standard error"};

// The system's text for an error code, without its closing full stop and line end.
static std::string system_error_text(DWORD code) {
    char text[256];
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, code, 0, text, sizeof text, nullptr);
    while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n' ||
                          text[length - 1] == ' ' || text[length - 1] == '.'))
        --length;
    if (length == 0) return "error " + std::to_string(code);
    return std::string(text, length);
}

// Opens the null device onto the C runtime's stream `fd` when the runner was started without
// it, so that console text has somewhere harmless to go.  Empty, or why it could not.
static std::string fill_if_closed(int fd) {
    if (_get_osfhandle(fd) != -1) return {};
    const int null_fd = _open("NUL", _O_RDWR | _O_BINARY);
    bool filled = null_fd >= 0;
    if (filled && null_fd != fd) {  // else the lowest free number, this one, is already filled
        filled = _dup2(null_fd, fd) == 0;
        const int dup_errno = errno;
        (void)_close(null_fd);
        errno = dup_errno;
    }
    if (filled) return {};
    return std::string("cannot open NUL in place of the closed ") + STREAM_NAMES[fd] + ": " +
           std::strerror(errno);
}

std::string prepare_process(LastWrite last_write) {
    for (int fd = 0; fd <= 2; ++fd) {
        std::string why = fill_if_closed(fd);
        if (!why.empty()) return why;
    }
    if (!DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(),
                         &runner_thread, 0, FALSE, DUPLICATE_SAME_ACCESS))
        return "cannot keep a handle to the runner's thread: " + system_error_text(GetLastError());
    last_write_hook = last_write;
    if (!SetConsoleCtrlHandler(on_console_event, TRUE))
        return "cannot take the console's control events (Ctrl-C): " +
               system_error_text(GetLastError());
    return {};
}

void catch_interrupts() {
    InterlockedExchange(&interrupts_caught, 1);
}

bool interrupt_requested() {
    return InterlockedExchange(&interrupt_noted, 0) != 0;
}

void end_by_broken_pipe() {
    EnterCriticalSection(&hold.section);  // no second last write from a control event
    if (last_write_hook) last_write_hook();
    TerminateProcess(GetCurrentProcess(), BROKEN_PIPE_STATUS);
    ExitProcess(BROKEN_PIPE_STATUS);  // not reached
}

HoldEndSignals::HoldEndSignals() {
    EnterCriticalSection(&hold.section);  // nests on the runner's thread
}

HoldEndSignals::~HoldEndSignals() {
    LeaveCriticalSection(&hold.section);
}

}  // namespace virari::host
