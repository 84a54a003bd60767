// Paths beneath a root on a POSIX host: the kernel's resolution and the walk that stands in for
// it must reach the same file for every path, and never one outside the root, even while a
// link is swapped in and out under the walk.
#ifndef _WIN32
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>
#include <thread>

#include "virari/host/posix/beneath.h"

namespace virari::host {
namespace {

class Beneath : public ::testing::Test {
  public:
    std::string top, root, outside;
    int root_fd = -1;

    void SetUp() override {
        char name[] = "/tmp/virari-beneath-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        top = name;
        root = top + "/root";
        outside = top + "/outside";
        for (const std::string& d : {root, outside, root + "/sub"}) mkdir(d.c_str(), 0755);
        for (const std::string& f :
             {root + "/inside.txt", root + "/sub/deep.txt", outside + "/secret.txt"})
            std::fclose(std::fopen(f.c_str(), "w"));
        const std::pair<const char*, std::string> links[] = {
            {"abs", outside + "/secret.txt"},
            {"rel", "../outside/secret.txt"},
            {"up", ".."},
            {"chroot_abs", "/inside.txt"},
            {"loop", "loop"},
            {"to_sub", "sub"},
            {"sub/back", "../inside.txt"},
            {"dangling", "/made.txt"},
        };
        for (const auto& [link, target] : links)
            ASSERT_EQ(symlink(target.c_str(), (root + "/" + link).c_str()), 0) << link;
        root_fd = open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(root_fd, 0);
    }

    void TearDown() override {
        close(root_fd);
        const std::string rm = "rm -rf '" + top + "'";
        EXPECT_EQ(std::system(rm.c_str()), 0);
    }

    // The root-relative name of the file `fd` is open on ("" for the root itself), or "?".
    std::string which(int fd) {
        struct stat got {};
        EXPECT_EQ(fstat(fd, &got), 0);
        for (const char* name : {"", "inside.txt", "sub", "sub/deep.txt", "made.txt"}) {
            struct stat st {};
            const std::string full = root + (*name ? "/" : "") + name;
            if (lstat(full.c_str(), &st) == 0 && st.st_ino == got.st_ino && st.st_dev == got.st_dev)
                return name;
        }
        return "?";
    }
};

using Resolver = int (*)(int, const char*, int, unsigned);

struct Case {
    const char* path;
    int flags;
    const char* reaches;  // root-relative, or nullptr: refused
};

// Every way out, and the same paths' ways in.
const Case CASES[] = {
    {"inside.txt", O_RDONLY, "inside.txt"},
    {"/inside.txt", O_RDONLY, "inside.txt"},
    {"../../../inside.txt", O_RDONLY, "inside.txt"},
    {"sub/../../inside.txt", O_RDONLY, "inside.txt"},
    {"./sub//deep.txt", O_RDONLY, "sub/deep.txt"},
    {"/", O_PATH | O_DIRECTORY, ""},
    {"..", O_PATH | O_DIRECTORY, ""},
    {"sub/", O_PATH | O_DIRECTORY, "sub"},
    {"inside.txt/", O_RDONLY, nullptr},
    {"inside.txt/..", O_RDONLY, nullptr},
    {"", O_RDONLY, nullptr},
    {"../outside/secret.txt", O_RDONLY, nullptr},
    {"abs", O_RDONLY, nullptr},
    {"rel", O_RDONLY, nullptr},
    {"up/outside/secret.txt", O_RDONLY, nullptr},
    {"up/up/inside.txt", O_RDONLY, "inside.txt"},
    {"chroot_abs", O_RDONLY, "inside.txt"},
    {"to_sub/deep.txt", O_RDONLY, "sub/deep.txt"},
    {"to_sub/back", O_RDONLY, "inside.txt"},
    {"to_sub/../inside.txt", O_RDONLY, "inside.txt"},
    {"loop", O_RDONLY, nullptr},
    {"dangling", O_WRONLY | O_CREAT, "made.txt"},
};

void check_cases(Beneath& t, Resolver resolve, const char* how) {
    for (const Case& c : CASES) {
        const int fd = resolve(t.root_fd, c.path, c.flags, 0644);
        if (!c.reaches) {
            EXPECT_LT(fd, 0) << how << ": " << c.path << " reached " << t.which(fd);
        } else {
            EXPECT_GE(fd, 0) << how << ": " << c.path << " errno " << errno;
            if (fd >= 0) {
                EXPECT_EQ(t.which(fd), c.reaches) << how << ": " << c.path;
            }
        }
        if (fd >= 0) close(fd);
    }
}

TEST_F(Beneath, KernelAndWalkAgree) {
    check_cases(*this, open_in_root_by_walk, "walk");
    unlink((root + "/made.txt").c_str());
    if (open_in_root_by_kernel(root_fd, "inside.txt", O_RDONLY, 0) < 0 && errno == ENOSYS)
        GTEST_SKIP() << "this kernel has no openat2";
    check_cases(*this, open_in_root_by_kernel, "kernel");
}

TEST_F(Beneath, WalkNeverLeavesWhileALinkIsSwapped) {
    // `swap` turns between a directory inside and the outside tree, by absolute and relative
    // targets, as fast as it can; the walk must only ever reach the file inside.
    const std::string inner = root + "/sub";
    std::rename((root + "/sub/deep.txt").c_str(), (root + "/sub/secret.txt").c_str());
    const std::string targets[] = {"sub", outside, "../outside", inner, "up/outside"};
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        const std::string link = root + "/swap", tmp = root + "/swap.tmp";
        for (unsigned i = 0; !stop; ++i) {
            symlink(targets[i % 5].c_str(), tmp.c_str());
            std::rename(tmp.c_str(), link.c_str());
        }
    });
    struct stat secret {};
    ASSERT_EQ(stat((outside + "/secret.txt").c_str(), &secret), 0);
    int reached_inside = 0;
    for (int i = 0; i < 20000; ++i) {
        const int fd = open_in_root_by_walk(root_fd, "swap/secret.txt", O_RDONLY, 0);
        if (fd < 0) continue;
        struct stat got {};
        fstat(fd, &got);
        close(fd);
        ASSERT_FALSE(got.st_ino == secret.st_ino && got.st_dev == secret.st_dev) << "escaped";
        ++reached_inside;
    }
    stop = true;
    swapper.join();
    EXPECT_GT(reached_inside, 0);
}

}  // namespace
}  // namespace virari::host
#endif
