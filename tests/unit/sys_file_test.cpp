// Files through the system calls: open modes, descriptors, close, remove, rename.
#include <array>
#include <string>

#include "tests/unit/sys_fixture.h"

namespace virari::testing {
namespace {

using SysFiles = SysTest;

constexpr std::uint32_t NAME = 0x2000;
constexpr std::uint32_t NAME2 = 0x2200;
constexpr std::uint32_t BUF = 0x4000;

TEST_F(SysFiles, OpenModes) {
    make_file("f", "old data");
    put(NAME, "f");
    put(BUF, "new");

    int fd = call({SYS_OPEN, NAME, 2});  // append
    EXPECT_EQ(call({SYS_WRITE, std::uint32_t(fd), BUF, 3}), 3);
    EXPECT_EQ(call({SYS_CLOSE, std::uint32_t(fd)}), 0);
    EXPECT_EQ(file_body("f"), "old datanew");

    for (std::uint32_t mode : {1u, 7u, 0xFFFFFFFFu}) {  // every other mode writes afresh
        make_file("f", "old data");
        fd = call({SYS_OPEN, NAME, mode});
        ASSERT_EQ(fd, 3) << mode;
        EXPECT_EQ(file_body("f"), "") << mode;
        EXPECT_EQ(call({SYS_READ, 3, BUF, 10}), 0) << mode;  // a short count, no error
        EXPECT_EQ(call({SYS_CLOSE, 3}), 0);
    }

    make_file("f",
              "line\r\n\x1a"
              "end");  // byte-exact: nothing translated
    ASSERT_EQ(call({SYS_OPEN, NAME, 0}), 3);
    EXPECT_EQ(call({SYS_READ, 3, BUF, 100}), 10);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&memory[BUF]), 10),
              "line\r\n\x1a"
              "end");
    EXPECT_EQ(call({SYS_READ, 3, BUF, 100}), 0);  // end of file
    EXPECT_EQ(call({SYS_WRITE, 3, BUF, 4}), 0);   // opened for reading

    put(NAME, "missing");
    EXPECT_EQ(call({SYS_OPEN, NAME, 0}), -2);
    EXPECT_EQ(call({SYS_OPEN, NAME, 2}), 4);  // the failed open left 4 free; append makes it
    EXPECT_TRUE(std::filesystem::exists("missing"));
    EXPECT_EQ(call({SYS_OPEN, 4095, 1}), -22);

    // A directory is not a file: refused like a name the host cannot open, for every mode.
    std::filesystem::create_directory("sub");
    put(NAME, "sub");
    for (std::uint32_t mode : {0u, 1u, 2u}) EXPECT_EQ(call({SYS_OPEN, NAME, mode}), -2) << mode;
    EXPECT_EQ(call({SYS_OPEN, NAME2, 0}), -2);  // empty name
}

TEST_F(SysFiles, DescriptorsReusedLowestFirstUntilExhausted) {
    put(NAME, "a");
    EXPECT_EQ(call({SYS_OPEN, NAME, 1}), 3);
    EXPECT_EQ(call({SYS_OPEN, NAME, 0}), 4);
    EXPECT_EQ(call({SYS_OPEN, NAME, 0}), 5);
    EXPECT_EQ(call({SYS_CLOSE, 4}), 0);
    EXPECT_EQ(call({SYS_CLOSE, 3}), 0);
    EXPECT_EQ(call({SYS_OPEN, NAME, 0}), 3);
    EXPECT_EQ(call({SYS_OPEN, NAME, 0}), 4);
    for (std::int32_t fd = 6; fd <= 31; ++fd) EXPECT_EQ(call({SYS_OPEN, NAME, 0}), fd);

    std::array<host::FileHandle, MAX_FDS> before;
    for (int fd = 0; fd < MAX_FDS; ++fd) before[fd] = fd_table[fd].file.handle;
    put(NAME2, "never-made");
    EXPECT_EQ(call({SYS_OPEN, NAME2, 1}), -24);  // refused before the host is asked
    EXPECT_EQ(call({SYS_OPEN, NAME, 0}), -24);
    EXPECT_FALSE(std::filesystem::exists("never-made"));
    for (int fd = 0; fd < MAX_FDS; ++fd) EXPECT_EQ(fd_table[fd].file.handle, before[fd]) << fd;

    EXPECT_EQ(call({SYS_CLOSE, 17}), 0);
    EXPECT_EQ(call({SYS_OPEN, NAME2, 1}), 17);
}

TEST_F(SysFiles, CloseRules) {
    put(NAME, "c");
    ASSERT_EQ(call({SYS_OPEN, NAME, 1}), 3);
    struct Case {
        std::uint32_t fd;
        std::int32_t result;
    } cases[] = {
        {0, 0},          {1, 0},       {2, 0},  {std::uint32_t(-5), 0},
        {0x80000000, 0},                         // console: nothing
        {32, -9},        {0xFFFF, -9}, {4, -9},  // not open
        {3, 0},          {3, -9},                // closing twice
    };
    for (const Case& c : cases) EXPECT_EQ(call({SYS_CLOSE, c.fd}), c.result) << c.fd;
    EXPECT_EQ(call({SYS_WRITE, 1, BUF, 0}), 0);  // the console is still there

    ASSERT_EQ(call({SYS_SOCKET, 2}), 3);  // sockets share the descriptors and the close call
    EXPECT_EQ(call({SYS_CLOSE, 3}), 0);
    EXPECT_EQ(fd_table[3].kind, FdKind::Free);
    EXPECT_EQ(call({SYS_CLOSE, 3}), -9);
}

TEST_F(SysFiles, RemoveAndRename) {
    make_file("x", "data");
    put(NAME, "x");
    put(NAME2, "y");
    EXPECT_EQ(call({SYS_RENAME, NAME, NAME2}), 0);
    EXPECT_EQ(file_body("y"), "data");
    EXPECT_EQ(call({SYS_RENAME, NAME, NAME2}), -2);
    EXPECT_EQ(call({SYS_RENAME, NAME2, 4095}), -22);
    EXPECT_EQ(call({SYS_RENAME, 0, NAME2}), -22);
    EXPECT_EQ(call({SYS_REMOVE, NAME2}), 0);
    EXPECT_FALSE(std::filesystem::exists("y"));
    EXPECT_EQ(call({SYS_REMOVE, NAME2}), -2);
    EXPECT_EQ(call({SYS_REMOVE, 0}), -22);
}

// A name longer than 259 bytes is refused whole: acting on its first 259 bytes would empty,
// delete or replace a different file than the one the guest named.
TEST_F(SysFiles, OverlongNamesNeverReachAFileByTheirPrefix) {
    const std::string subdir(200, 'd');
    const std::string prefix = subdir + "/" + std::string(58, 'f');  // 259 bytes: a real file
    ASSERT_EQ(prefix.size(), 259u);
    std::filesystem::create_directory(subdir);
    make_file(prefix, "keep me");
    make_file("other", "other");
    const std::string overlong = prefix + "X";

    put(NAME, overlong);
    put(NAME2, "other");
    EXPECT_EQ(call({SYS_OPEN, NAME, 1}), -22);
    EXPECT_EQ(call({SYS_OPEN, NAME, 2}), -22);
    EXPECT_EQ(call({SYS_REMOVE, NAME}), -22);
    EXPECT_EQ(call({SYS_RENAME, NAME, NAME2}), -22);
    EXPECT_EQ(call({SYS_RENAME, NAME2, NAME}), -22);
    EXPECT_EQ(file_body(prefix), "keep me");
    EXPECT_EQ(file_body("other"), "other");
    EXPECT_EQ(fd_table[3].kind, FdKind::Free);

    put(NAME, prefix);  // the 259-byte name itself is fine
    EXPECT_EQ(call({SYS_OPEN, NAME, 0}), 3);
}

}  // namespace
}  // namespace virari::testing
