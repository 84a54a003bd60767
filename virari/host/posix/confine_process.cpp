#include "virari/host/confine_process.h"

#ifdef __linux__

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/landlock.h>
#include <linux/seccomp.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define VIRARI_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VIRARI_SANITIZED 1
#endif
#endif
#ifdef VIRARI_SANITIZED
#include <sanitizer/lsan_interface.h>
#endif

namespace virari::host {

// ---- Landlock -----------------------------------------------------------------------------

// The ruleset record as kernels of Landlock ABI 6 and later read it; a <linux/landlock.h> older
// than the kernel stops after its first field.  The kernel is given only the fields its ABI
// has, which it requires.
struct LandlockRuleset {
    std::uint64_t handled_access_fs;
    std::uint64_t handled_access_net;  // ABI 4
    std::uint64_t scoped;              // ABI 6
};

// The rights of later ABIs, by the kernel's numbers, for headers that do not have them yet.
constexpr std::uint64_t FS_TRUNCATE = 1ull << 14;   // ABI 3
constexpr std::uint64_t FS_IOCTL_DEV = 1ull << 15;  // ABI 5
constexpr std::uint64_t NET_BIND_TCP = 1ull << 0;   // ABI 4
constexpr std::uint64_t NET_CONNECT_TCP = 1ull << 1;
constexpr std::uint64_t SCOPE_ABSTRACT_UNIX_SOCKET = 1ull << 0;  // ABI 6
constexpr std::uint64_t SCOPE_SIGNAL = 1ull << 1;

constexpr std::uint64_t FS_READ = LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_READ_DIR;
// Every right that changes the tree: guest files are made, written, renamed and removed, and a
// rename or remove may meet a directory, a link or a device as well.  The filter leaves the
// runner no call that makes a directory, a link or a node.
constexpr std::uint64_t FS_WRITE =
    LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_REMOVE_DIR | LANDLOCK_ACCESS_FS_REMOVE_FILE |
    LANDLOCK_ACCESS_FS_MAKE_CHAR | LANDLOCK_ACCESS_FS_MAKE_DIR | LANDLOCK_ACCESS_FS_MAKE_REG |
    LANDLOCK_ACCESS_FS_MAKE_SOCK | LANDLOCK_ACCESS_FS_MAKE_FIFO | LANDLOCK_ACCESS_FS_MAKE_BLOCK |
    LANDLOCK_ACCESS_FS_MAKE_SYM | LANDLOCK_ACCESS_FS_REFER | FS_TRUNCATE;

// Every file system right the kernel of `abi` knows: what is not handled is not held back.
static std::uint64_t fs_rights_of(long abi) {
    std::uint64_t rights = (LANDLOCK_ACCESS_FS_MAKE_SYM << 1) - 1;  // ABI 1
    if (abi >= 2) rights |= LANDLOCK_ACCESS_FS_REFER;
    if (abi >= 3) rights |= FS_TRUNCATE;
    if (abi >= 5) rights |= FS_IOCTL_DEV;
    return rights;
}

static long landlock_abi() {
    return syscall(__NR_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
}

// Allows `rights` (those of them the ruleset handles) beneath `path`.  A path that cannot be
// opened gets no rule, so that what it would have allowed stays refused.
static void allow_beneath(int ruleset, const char* path, std::uint64_t rights,
                          std::uint64_t handled) {
    const int fd = open(path, O_PATH | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st {};
    landlock_path_beneath_attr rule{};
    rule.allowed_access = rights & handled;
    // A rule on a file may hold only the rights of files.
    if (fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode))
        rule.allowed_access &=
            LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_WRITE_FILE | FS_TRUNCATE;
    rule.parent_fd = fd;
    if (rule.allowed_access != 0)
        (void)syscall(__NR_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0);
    close(fd);
}

// The files the host's name resolver reads at each look-up.  Its sources built into the C
// library (the hosts file, DNS) keep working; one it would load from disk is not found.
static const char* const RESOLVER_FILES[] = {"/etc/hosts", "/etc/resolv.conf", "/etc/nsswitch.conf",
                                             "/etc/host.conf", "/etc/gai.conf"};

// Restricts files, TCP and signals as `c` says.  Empty, or why it could not.
static std::string apply_landlock(const ProcessConfinement& c) {
    const long abi = landlock_abi();
    if (abi < 1)
        return "this kernel has no Landlock: files and the network are held by virari's own "
               "checks alone";
    LandlockRuleset attr{fs_rights_of(abi), 0, 0};
    std::size_t attr_size = sizeof attr.handled_access_fs;
    if (abi >= 4) {
        // No TCP port is ever allowed: without a network, binding and connecting are refused.
        attr.handled_access_net = c.network ? 0 : NET_BIND_TCP | NET_CONNECT_TCP;
        attr_size = offsetof(LandlockRuleset, scoped);
    }
    if (abi >= 6) {
        attr.scoped = SCOPE_ABSTRACT_UNIX_SOCKET | SCOPE_SIGNAL;
        attr_size = sizeof attr;
    }
    const int ruleset = int(syscall(__NR_landlock_create_ruleset, &attr, attr_size, 0));
    if (ruleset < 0) return std::string("Landlock refused the rules: ") + std::strerror(errno);

    std::uint64_t rights = 0;
    if (c.read_files) rights |= FS_READ;
    if (c.write_files) rights |= FS_WRITE;
    if (rights != 0)
        allow_beneath(ruleset, c.root_dir ? c.root_dir : "/", rights, attr.handled_access_fs);
    for (const std::string& file : c.own_reads)
        allow_beneath(ruleset, file.c_str(), LANDLOCK_ACCESS_FS_READ_FILE, attr.handled_access_fs);
    for (const std::string& file : c.own_writes) {
        const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
        if (fd >= 0) close(fd);
        allow_beneath(ruleset, file.c_str(), LANDLOCK_ACCESS_FS_WRITE_FILE | FS_TRUNCATE,
                      attr.handled_access_fs);
    }
    if (c.network) {
        for (const char* file : RESOLVER_FILES)
            allow_beneath(ruleset, file, LANDLOCK_ACCESS_FS_READ_FILE, attr.handled_access_fs);
    }
    const long restricted = syscall(__NR_landlock_restrict_self, ruleset, 0);
    const int error = errno;
    close(ruleset);
    if (restricted != 0) return std::string("Landlock refused to confine: ") + std::strerror(error);
    return "";
}

// ---- seccomp ------------------------------------------------------------------------------

#if defined(__x86_64__)
#define VIRARI_OWN_ARCH AUDIT_ARCH_X86_64
#elif defined(__aarch64__)
#define VIRARI_OWN_ARCH AUDIT_ARCH_AARCH64
#endif

#ifdef VIRARI_OWN_ARCH

constexpr std::uint32_t ALLOW = SECCOMP_RET_ALLOW;
// A refused call fails as the host refuses anything: the guest gets its -2, nothing crashes.
constexpr std::uint32_t REFUSE = SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA);

// Everything a run does once loaded: guest files and directories, console, memory (the
// translators' code memory included), clocks and sleeps, signals to itself, the end.
// clang-format off
static const long PLAIN_CALLS[] = {
    __NR_read, __NR_write, __NR_readv, __NR_writev, __NR_pread64, __NR_pwrite64, __NR_lseek,
    __NR_close, __NR_fstat, __NR_newfstatat, __NR_statx, __NR_openat, __NR_openat2,
    __NR_getdents64, __NR_unlinkat, __NR_renameat2, __NR_readlinkat, __NR_fcntl,
    __NR_dup, __NR_dup3, __NR_fsync, __NR_fdatasync, __NR_ftruncate, __NR_faccessat,
    __NR_faccessat2, __NR_getcwd,
    __NR_mmap, __NR_munmap, __NR_mprotect, __NR_mremap, __NR_madvise, __NR_mincore, __NR_brk,
    __NR_memfd_create,
    __NR_clock_gettime, __NR_clock_getres, __NR_gettimeofday, __NR_nanosleep,
    __NR_clock_nanosleep, __NR_ppoll, __NR_pselect6,
    __NR_exit, __NR_exit_group, __NR_getpid, __NR_gettid, __NR_rt_sigaction,
    __NR_rt_sigprocmask, __NR_rt_sigreturn, __NR_sigaltstack, __NR_restart_syscall, __NR_futex,
    __NR_sched_yield, __NR_getrandom, __NR_uname, __NR_sysinfo, __NR_getuid,
    __NR_geteuid, __NR_getgid, __NR_getegid,
#ifdef __NR_open  // the calls of older ABIs, which the C library may still make (x86-64)
    __NR_renameat, __NR_open, __NR_stat, __NR_lstat, __NR_unlink, __NR_rename, __NR_readlink, __NR_access,
    __NR_dup2, __NR_poll, __NR_select, __NR_time,
#endif
};
// clang-format on

#ifdef VIRARI_SANITIZED
// The sanitizers' runtime tells readable memory from unreadable by writing it into a pipe.
static const long SANITIZER_CALLS[] = {
    __NR_pipe2,
#ifdef __NR_pipe
    __NR_pipe,
#endif
};
#endif

// The socket calls on sockets already made; socket() itself is checked by its arguments.
static const long SOCKET_CALLS[] = {
    __NR_connect,    __NR_bind,        __NR_listen,      __NR_accept,
    __NR_accept4,    __NR_sendto,      __NR_recvfrom,    __NR_sendmsg,
    __NR_recvmsg,    __NR_sendmmsg,    __NR_recvmmsg,    __NR_setsockopt,
    __NR_getsockopt, __NR_getsockname, __NR_getpeername, __NR_shutdown,
};

// The terminal requests of the console line editor and of isatty: none that could type into
// the terminal (TIOCSTI) or take it over.
static const std::uint32_t TERMINAL_REQUESTS[] = {TCGETS,  TCSETS,     TCSETSW,
                                                  TCSETSF, TIOCGWINSZ, FIONREAD};

using Filter = std::vector<sock_filter>;

static void add(Filter& f, std::uint16_t code, std::uint32_t k, std::uint8_t jt = 0,
                std::uint8_t jf = 0) {
    f.push_back(sock_filter{code, jt, jf, k});
}

static void load_number(Filter& f) {
    add(f, BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr));
}

// The low 32 bits of argument `n`: the whole of every int argument checked here.
static void load_argument(Filter& f, int n) {
    add(f, BPF_LD | BPF_W | BPF_ABS, std::uint32_t(offsetof(seccomp_data, args) + 8 * n));
}

static void allow_if_equal(Filter& f, std::uint32_t value) {
    add(f, BPF_JMP | BPF_JEQ | BPF_K, value, 0, 1);
    add(f, BPF_RET | BPF_K, ALLOW);
}

// Call `nr` is let through when `check` (which loads an argument and allows on a match) does;
// otherwise refused.  The check is skipped over for every other call.
template <typename Check>
static void allow_call_if(Filter& f, long nr, Check check) {
    Filter body;
    check(body);
    add(body, BPF_RET | BPF_K, REFUSE);
    load_number(f);
    add(f, BPF_JMP | BPF_JEQ | BPF_K, std::uint32_t(nr), 0, std::uint8_t(body.size()));
    f.insert(f.end(), body.begin(), body.end());
}

static Filter build_filter(const ProcessConfinement& c) {
    Filter f;
    add(f, BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch));
    add(f, BPF_JMP | BPF_JEQ | BPF_K, VIRARI_OWN_ARCH, 1, 0);  // no other calling convention
    add(f, BPF_RET | BPF_K, REFUSE);
    // Only signals to this process itself (the re-raise that ends a run on SIGINT).
    const std::uint32_t self = std::uint32_t(getpid());
    const auto to_self = [self](Filter& b) {
        load_argument(b, 0);
        allow_if_equal(b, self);
    };
    allow_call_if(f, __NR_kill, to_self);
    allow_call_if(f, __NR_tgkill, to_self);
    allow_call_if(f, __NR_ioctl, [](Filter& b) {
        load_argument(b, 1);
        for (const std::uint32_t request : TERMINAL_REQUESTS) allow_if_equal(b, request);
    });
    if (c.network) {
        // IPv4 and IPv6 (the resolver's) streams and datagrams: no raw, packet or local sockets.
        allow_call_if(f, __NR_socket, [](Filter& b) {
            load_argument(b, 0);
            add(b, BPF_JMP | BPF_JEQ | BPF_K, AF_INET, 1, 0);
            add(b, BPF_JMP | BPF_JEQ | BPF_K, AF_INET6, 0, 6);  // else to the refusal
            load_argument(b, 1);
            add(b, BPF_ALU | BPF_AND | BPF_K, 0xF);  // the type, without its flags
            allow_if_equal(b, SOCK_STREAM);
            allow_if_equal(b, SOCK_DGRAM);
        });
    }
    load_number(f);
    for (const long nr : PLAIN_CALLS) allow_if_equal(f, std::uint32_t(nr));
#ifdef VIRARI_SANITIZED
    for (const long nr : SANITIZER_CALLS) allow_if_equal(f, std::uint32_t(nr));
#endif
    if (c.network) {
        for (const long nr : SOCKET_CALLS) allow_if_equal(f, std::uint32_t(nr));
    }
    add(f, BPF_RET | BPF_K, REFUSE);  // execve, ptrace, fork, mount, ... and all the rest
    return f;
}

static std::string apply_seccomp(const ProcessConfinement& c) {
    Filter f = build_filter(c);
    const sock_fprog program{static_cast<unsigned short>(f.size()), f.data()};
    if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program, 0, 0) != 0)
        return std::string("the system call filter could not be installed: ") +
               std::strerror(errno);
    return "";
}

#else

static std::string apply_seccomp(const ProcessConfinement&) {
    return "no system call filter for this processor";
}

#endif

std::string confine_process(const ProcessConfinement& c) {
#ifdef VIRARI_SANITIZED
    // The leak checker stops the process with ptrace and reads /proc at exit, both refused
    // from here on: the check is made now instead, on what the load left.
    __lsan_do_leak_check();
#endif
    // Neither a Landlock domain nor a filter may be set up by a process that could still gain
    // rights through a set-user-id program.
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return std::string("cannot confine the runner: ") + std::strerror(errno);
    const std::string landlock = apply_landlock(c);
    const std::string seccomp = apply_seccomp(c);
    if (landlock.empty() || seccomp.empty()) return landlock + seccomp;
    return landlock + "; " + seccomp;
}

}  // namespace virari::host

#else

namespace virari::host {

// No Landlock and no seccomp outside Linux: the runner's own checks are the only wall.
std::string confine_process(const ProcessConfinement&) {
    return "";
}

}  // namespace virari::host

#endif
