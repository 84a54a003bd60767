// The confinement of the runner process, held against what a runner with a fault in its own
// checks might try: each test confines a child process and makes the forbidden calls there.
#ifdef __linux__

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "virari/host/confine_process.h"

using virari::host::ProcessConfinement;

namespace {

// One attempt: 0 when the call worked, else its errno.
struct Attempt {
    const char* what;
    std::function<int()> call;
    int wanted;  // 0, EPERM (the filter) or EACCES (Landlock)
    bool needs_landlock;
};

int result_of(long r) {
    return r < 0 ? errno : 0;
}

int open_result(const std::string& path, int flags) {
    const int fd = open(path.c_str(), flags | O_CLOEXEC, 0600);
    if (fd < 0) return errno;
    close(fd);
    return 0;
}

int socket_result(int domain, int type) {
    const int fd = socket(domain, type, 0);
    if (fd < 0) return errno;
    close(fd);
    return 0;
}

bool kernel_has_landlock() {
    return syscall(__NR_landlock_create_ruleset, nullptr, 0, 1) > 0;
}

// Runs `body` in a child process; what it returns comes back ("" when it had nothing to say).
// A child that ends without its last byte (one that started another program in its place)
// or with a status other than 0 says so.
std::string in_child(const std::function<std::string()>& body) {
    constexpr char END = '\x01';
    int fds[2];
    if (pipe(fds) != 0) return "no pipe";
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const std::string said = body() + END;
        const ssize_t n = write(fds[1], said.data(), said.size());
        _exit(n == ssize_t(said.size()) ? 0 : 1);
    }
    close(fds[1]);
    std::string said;
    char buf[512];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) said.append(buf, std::size_t(n));
    close(fds[0]);
    if (said.empty() || said.back() != END) return said + "child ended before its report";
    said.pop_back();
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        said += "child ended with status " + std::to_string(status);
    return said;
}

// Confines, then makes each attempt.  "skip: ..." when the host cannot confine (an emulator
// that passes no filter through), else one line per attempt whose result was not the one
// wanted.
std::string confined_attempts(const ProcessConfinement& c, const std::vector<Attempt>& attempts) {
    const std::string warning = virari::host::confine_process(c);
    const bool landlock = warning.find("Landlock") == std::string::npos;
    if (warning.find("system call filter") != std::string::npos) return "skip: " + warning;
    std::string wrong;
    for (const Attempt& a : attempts) {
        if (a.needs_landlock && !landlock) continue;
        const int got = a.call();
        if (got != a.wanted)
            wrong += std::string(a.what) + ": wanted " + std::strerror(a.wanted) + ", got " +
                     std::strerror(got) + "\n";
    }
    return wrong;
}

class Confine : public ::testing::Test {
  protected:
    std::string dir;

    void SetUp() override {
        char templ[] = "/tmp/virari-confine-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir = templ;
        const int fd = open((dir + "/inside.txt").c_str(), O_CREAT | O_WRONLY, 0600);
        ASSERT_GE(fd, 0);
        close(fd);
        ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0700), 0);
    }
    void TearDown() override {
        for (const char* name : {"/inside.txt", "/made.txt", "/moved.txt"})
            (void)unlink((dir + name).c_str());
        for (const char* name : {"/sub", "/sub2"}) (void)rmdir((dir + name).c_str());
        (void)rmdir(dir.c_str());
    }

    void expect_in_child(const ProcessConfinement& c, const std::vector<Attempt>& attempts) {
        const std::string said = in_child([&] { return confined_attempts(c, attempts); });
        if (said.rfind("skip: ", 0) == 0) GTEST_SKIP() << said.substr(6);
        EXPECT_EQ(said, "");
    }
};

// What a confined runner must never do, whatever the rules: start a program, trace, fork,
// signal another process, open a raw or local socket, type into the terminal.
std::vector<Attempt> never_allowed() {
    return {
        {"execve",
         [] {
             char* const argv[] = {const_cast<char*>("true"), nullptr};
             return result_of(execve("/bin/true", argv, environ));
         },
         EPERM, false},
        {"ptrace", [] { return result_of(ptrace(PTRACE_TRACEME, 0, nullptr, nullptr)); }, EPERM,
         false},
        {"fork",
         [] {
             const long pid = syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0);
             if (pid == 0) _exit(0);  // a second child must not report as well
             return result_of(pid);
         },
         EPERM, false},
        {"kill parent", [] { return result_of(kill(getppid(), 0)); }, EPERM, false},
        {"raw socket", [] { return socket_result(AF_INET, SOCK_RAW); }, EPERM, false},
        {"local socket", [] { return socket_result(AF_UNIX, SOCK_STREAM); }, EPERM, false},
        {"TIOCSTI",
         [] {
             char c = 'x';
             return result_of(ioctl(0, TIOCSTI, &c));
         },
         EPERM, false},
        {"undo", [] { return result_of(prctl(PR_SET_SECCOMP, SECCOMP_MODE_DISABLED, 0, 0, 0)); },
         EPERM, false},
    };
}

TEST_F(Confine, SandboxWithoutNetwork) {
    std::vector<Attempt> attempts = never_allowed();
    const std::string d = dir;
    const std::string inside = dir + "/inside.txt";
    attempts.insert(
        attempts.end(),
        {
            {"read outside", [] { return open_result("/etc/hostname", O_RDONLY); }, EACCES, true},
            {"list outside", [] { return open_result("/", O_RDONLY | O_DIRECTORY); }, EACCES, true},
            {"read inside", [=] { return open_result(inside, O_RDONLY); }, 0, false},
            {"write inside", [=] { return open_result(inside, O_WRONLY | O_APPEND); }, 0, false},
            {"make inside", [=] { return open_result(d + "/made.txt", O_CREAT | O_WRONLY); }, 0,
             false},
            {"make outside", [] { return open_result("/tmp/virari-confine-out", O_CREAT); }, EACCES,
             true},
            {"rename a directory inside",
             [=] { return result_of(rename((d + "/sub").c_str(), (d + "/sub2").c_str())); }, 0,
             false},
            {"rename out", [=] { return result_of(rename(inside.c_str(), "/tmp/x")); }, EACCES,
             true},
            {"TCP socket", [] { return socket_result(AF_INET, SOCK_STREAM); }, EPERM, false},
            {"UDP socket", [] { return socket_result(AF_INET, SOCK_DGRAM); }, EPERM, false},
        });
    expect_in_child(ProcessConfinement{dir.c_str(), true, true, false, {}, {}}, attempts);
}

TEST_F(Confine, ReadOnlyWithNetwork) {
    std::vector<Attempt> attempts = never_allowed();
    const std::string d = dir;
    const std::string inside = dir + "/inside.txt";
    attempts.insert(
        attempts.end(),
        {
            {"read inside", [=] { return open_result(inside, O_RDONLY); }, 0, false},
            {"write inside", [=] { return open_result(inside, O_WRONLY); }, EACCES, true},
            {"remove inside", [=] { return result_of(unlink(inside.c_str())); }, EACCES, true},
            {"rename inside",
             [=] { return result_of(rename(inside.c_str(), (d + "/moved.txt").c_str())); }, EACCES,
             true},
            {"TCP socket", [] { return socket_result(AF_INET, SOCK_STREAM); }, 0, false},
            {"UDP socket", [] { return socket_result(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC); }, 0,
             false},
        });
    expect_in_child(ProcessConfinement{dir.c_str(), true, false, true, {}, {}}, attempts);
}

TEST_F(Confine, NoFilesReachesNoFile) {
    // Without files nothing is read, listed or written, inside the root or out.
    const std::string d = dir;
    const std::string inside = dir + "/inside.txt";
    expect_in_child(
        ProcessConfinement{dir.c_str(), false, false, false, {}, {}},
        {
            {"read inside", [=] { return open_result(inside, O_RDONLY); }, EACCES, true},
            {"list inside", [=] { return open_result(d, O_RDONLY | O_DIRECTORY); }, EACCES, true},
            {"write inside", [=] { return open_result(inside, O_WRONLY); }, EACCES, true},
            {"read outside", [] { return open_result("/etc/hostname", O_RDONLY); }, EACCES, true},
        });
}

TEST_F(Confine, TheRunnersOwnFilesOutsideTheRoot) {
    // A profile is written, and the program's map read, wherever they are; nothing beside them.
    char outside[] = "/tmp/virari-confine-own-XXXXXX";
    ASSERT_NE(mkdtemp(outside), nullptr);
    const std::string o = outside;
    const int fd = open((o + "/prog.map").c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    close(fd);
    expect_in_child(
        ProcessConfinement{dir.c_str(), true, true, false, {o + "/prog.map"}, {o + "/out.folded"}},
        {
            {"read the map", [=] { return open_result(o + "/prog.map", O_RDONLY); }, 0, false},
            {"write the map", [=] { return open_result(o + "/prog.map", O_WRONLY); }, EACCES, true},
            {"write the profile",
             [=] { return open_result(o + "/out.folded", O_WRONLY | O_TRUNC); }, 0, false},
            {"make another", [=] { return open_result(o + "/other", O_WRONLY | O_CREAT); }, EACCES,
             true},
        });
    for (const char* name : {"/prog.map", "/out.folded", "/other"})
        (void)unlink((o + name).c_str());
    (void)rmdir(outside);
}

TEST(ConfineWarning, KernelWithoutLandlockWarnsAndStillFilters) {
    // The kernel's answer to a Landlock call, as one without Landlock gives it.
    const std::string said = in_child([] {
        const sock_filter no_landlock[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_landlock_create_ruleset, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        const sock_fprog program{4, const_cast<sock_filter*>(no_landlock)};
        if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
            prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program, 0, 0) != 0)
            return std::string("skip: no system call filter on this host");
        const std::string warning =
            virari::host::confine_process(ProcessConfinement{"/tmp", true, true, false, {}, {}});
        if (warning.find("system call filter") != std::string::npos) return "skip: " + warning;
        std::string wrong;
        if (warning.find("no Landlock") == std::string::npos)
            wrong += "warning without Landlock: '" + warning + "'\n";
        if (warning.find('\n') != std::string::npos) wrong += "warning of more than one line\n";
        if (socket_result(AF_INET, SOCK_STREAM) != EPERM) wrong += "socket let through\n";
        return wrong;
    });
    if (said.rfind("skip: ", 0) == 0) GTEST_SKIP() << said.substr(6);
    EXPECT_EQ(said, "");
}

TEST(ConfineWarning, NoneWhereTheKernelHasLandlock) {
    if (!kernel_has_landlock()) GTEST_SKIP() << "this kernel has no Landlock";
    const std::string said = in_child([] {
        return virari::host::confine_process(ProcessConfinement{nullptr, true, true, true, {}, {}});
    });
    if (said.find("system call filter") != std::string::npos) GTEST_SKIP() << said;
    EXPECT_EQ(said, "");
}

}  // namespace

#endif
