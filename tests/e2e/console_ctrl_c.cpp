// A Windows helper of the end-to-end tests: runs a command on a console of its own, with the
// helper's standard streams, and presses Ctrl-C on that console each time a trigger file
// appears (deleting it), until the command ends.  A debugger's Ctrl-C comes as a console
// control event, which neither a pipe nor Wine's stand-in for a terminal can carry.
//   console_ctrl_c TRIGGER COMMAND [ARGUMENTS...]
// The status is the command's; 125 when the command cannot be started.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

// Our standard input copied into the command's, a pipe of Windows' own: a console read then
// waits on a pipe it can look into, as on Windows, rather than on Wine's stand-in for a Unix
// pipe, which cannot be looked into.
HANDLE input_from = nullptr, input_to = nullptr;

DWORD WINAPI copy_input(void*) {
    char buffer[4096];
    DWORD got = 0, put = 0;
    while (ReadFile(input_from, buffer, sizeof buffer, &got, nullptr) && got > 0)
        if (!WriteFile(input_to, buffer, got, &put, nullptr)) break;
    CloseHandle(input_to);  // the command's input ends with ours
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    constexpr int CANNOT_START = 125;
    if (argc < 3) {
        std::fprintf(stderr, "usage: console_ctrl_c TRIGGER COMMAND [ARGUMENTS...]\n");
        return CANNOT_START;
    }
    std::string command;
    for (int i = 2; i < argc; ++i) command += std::string(i > 2 ? " \"" : "\"") + argv[i] + "\"";
    STARTUPINFOA start{};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    input_from = GetStdHandle(STD_INPUT_HANDLE);
    if (!CreatePipe(&start.hStdInput, &input_to, &inherited, 0) ||
        !SetHandleInformation(input_to, HANDLE_FLAG_INHERIT, 0)) {
        std::fprintf(stderr, "console_ctrl_c: no pipe (%lu)\n", GetLastError());
        return CANNOT_START;
    }
    start.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    start.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    // A console of our own, which the command shares.
    FreeConsole();
    if (!AllocConsole()) {
        std::fprintf(stderr, "console_ctrl_c: no console (%lu)\n", GetLastError());
        return CANNOT_START;
    }
    // The command ends with us, should a test give up on us and kill us.
    const HANDLE job = CreateJobObjectA(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (job)
        SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    PROCESS_INFORMATION run{};
    if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr,
                        nullptr, &start, &run)) {
        std::fprintf(stderr, "console_ctrl_c: cannot start %s (%lu)\n", argv[2], GetLastError());
        return CANNOT_START;
    }
    if (job) AssignProcessToJobObject(job, run.hProcess);
    ResumeThread(run.hThread);
    CloseHandle(start.hStdInput);
    CloseHandle(CreateThread(nullptr, 0, copy_input, nullptr, 0, nullptr));
    // The event reaches us too.  Ignored only now: a child would inherit the ignoring.
    SetConsoleCtrlHandler(nullptr, TRUE);
    while (WaitForSingleObject(run.hProcess, 20) == WAIT_TIMEOUT) {
        if (GetFileAttributesA(argv[1]) == INVALID_FILE_ATTRIBUTES) continue;
        DeleteFileA(argv[1]);
        if (!GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0))
            std::fprintf(stderr, "console_ctrl_c: no Ctrl-C (%lu)\n", GetLastError());
    }
    DWORD status = 0;
    GetExitCodeProcess(run.hProcess, &status);
    return int(status);
}
