// The break, child statuses, time, the directory listing and the system text.
#include <dirent.h>
#include <fcntl.h>

#include <algorithm>
#include <set>
#include <string>

#include "tests/unit/sys_fixture.h"
#include "virari/host/posix/dir_entry.h"

namespace virari::testing {
namespace {

using SysProcess = SysTest;

// The cases form one sequence on one machine, so each starts from the break the case before it
// left, and their order matters. A successful call returns the old break: growing by 0x100 from
// start gives start, and the next call gives start + 0x100. A refused call returns -12 and leaves
// the break where it was.
TEST_F(SysProcess, BreakMovesOnlyWithinItsLimits) {
    const std::uint32_t start = m.brk;
    struct Case {
        // Passed as raw 32 bits but acts as a signed amount: 4096 - heap_limit wraps to a negative
        // increment that lowers the break from the limit to 4096.
        std::uint32_t increment;
        std::int32_t result;
        std::uint32_t brk_after;
    } cases[] = {
        {0, std::int32_t(start), start},
        {0x100, std::int32_t(start), start + 0x100},
        {m.heap_limit - start - 0x100, std::int32_t(start + 0x100), m.heap_limit},  // the limit
        {1, -12, m.heap_limit},
        {0, std::int32_t(m.heap_limit), m.heap_limit},
        {std::uint32_t(4096) - m.heap_limit, std::int32_t(m.heap_limit), 4096},  // as low as 4096
        {std::uint32_t(-1), -12, 4096},
        {0x80000000, -12, 4096},  // most negative: no wrap into range
        {0x7FFFFFFF, -12, 4096},
        {0x10, 4096, 4096 + 0x10},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(call({SYS_SBRK, c.increment}), c.result) << c.increment;
        EXPECT_EQ(m.brk, c.brk_after) << c.increment;
    }
}

// An absent file gives -2, while a name below the first page or a name of 260 characters gives
// -22. After these refusals the child count is still 0, so waiting on the ids tried here finds no
// child and gives -2.
TEST_F(SysProcess, SpawnRefusalsUseNoSlot) {
    put(0x2000, "missing.zre");
    put(0x2100, "a b");
    EXPECT_EQ(call({SYS_SPAWN, 0x2000, 0x2100}), -2);
    EXPECT_EQ(call({SYS_SPAWN, 4095, 0}), -22);
    EXPECT_EQ(call({SYS_SPAWN, put(0x2000, std::string(260, 'p')), 0}), -22);
    EXPECT_EQ(nchild, 0);
    for (std::uint32_t id : {99u, 100u, 0u, std::uint32_t(-1)})
        EXPECT_EQ(call({SYS_WAIT, id}), -2) << id;
}

// Both calls name the same absent file, so the result shows how far each one got: at the limit the
// depth is refused before the file is looked for, and one below it the lookup runs and fails with
// -2.
TEST_F(SysProcess, SpawnBeyondTheDepthLimitStartsNothing) {
    put(0x2000, "missing.zre");
    spawn_depth = MAX_SPAWN_DEPTH;
    EXPECT_EQ(call({SYS_SPAWN, 0x2000, 0}), GUEST_EAGAIN);
    spawn_depth = MAX_SPAWN_DEPTH - 1;
    EXPECT_EQ(call({SYS_SPAWN, 0x2000, 0}), -2);  // still tried
    // The failed attempt must leave the depth as it found it, or repeated failures would use up
    // the allowance.
    EXPECT_EQ(spawn_depth, MAX_SPAWN_DEPTH - 1);
    spawn_depth = 0;
}

// Sleep and time count in the same unit, so a sleep of 100 must advance the clock by at least 100.
// There is no upper bound, because a host may wake a sleeper late.
TEST_F(SysProcess, TimeCountsASleep) {
    const std::int32_t before = call({SYS_TIME});
    EXPECT_EQ(call({SYS_SLEEP, 100}), 0);
    const std::int32_t after = call({SYS_TIME});
    EXPECT_GE(after - before, 100);
    EXPECT_EQ(call({SYS_SLEEP, 0}), 0);
    EXPECT_EQ(call({SYS_SLEEP, 0x80000000}), 0);  // negative: only the flush
}

// Of the five entries made here, the directory and the link to it are skipped. The link to nowhere
// does not lead to a directory, so it is listed with the two files.
TEST_F(SysProcess, ListdirSkipsDirectoriesAndChecksTheBufferLast) {
    std::filesystem::create_directory("sub");
    std::filesystem::create_directory_symlink("sub", "dirlink");
    std::filesystem::create_symlink("nowhere", "dangling");
    make_file("abcdefghij", "");
    make_file("b", "x");

    // A host returns directory entries in no fixed order, so names are gathered in a set and the
    // index of the long one is noted for the cases below.
    std::set<std::string> seen;
    std::int32_t count = 0;
    std::uint32_t ten = 0;  // index of the 10-byte name
    for (;; ++count) {
        const std::int32_t len = call({SYS_LISTDIR, std::uint32_t(count), 0x2000, 300});
        if (len < 0) {
            EXPECT_EQ(len, -1);
            break;
        }
        const std::string name = text_at(0x2000);
        EXPECT_EQ(std::size_t(len), name.size());
        if (name == "abcdefghij") ten = std::uint32_t(count);
        seen.insert(name);
    }
    // Three calls succeeded and the set holds three names, so no name came back under two indexes.
    EXPECT_EQ(count, 3);
    EXPECT_EQ(seen, (std::set<std::string>{"abcdefghij", "b", "dangling"}));

    memory[0x3000] = 0x55;
    struct Case {
        std::uint32_t index, buf, size;
        std::int32_t result;
    } cases[] = {
        {std::uint32_t(-1), 0x3000, 100, -1},
        {3, 0x3000, 100, -1},
        {3, 0, 100, -1},               // the walk runs out before the buffer is looked at
        {ten, 0, 0, 10},               // size 0: the length, nothing written
        {ten, 0, 0x80000000, 10},      // so does a negative size
        {ten, 4095, 4, -22},           //
        {ten, GUEST_MEM - 3, 4, -22},  //
        {ten, 0x3000, 4, 3},           // "abc" and a zero
    };
    for (const Case& c : cases)
        EXPECT_EQ(call({SYS_LISTDIR, c.index, c.buf, c.size}), c.result) << c.index << " " << c.buf;
    EXPECT_EQ(text_at(0x3000), "abc");
    // The cut text and its zero fill 0x3000 to 0x3003; copying the whole name would have put an
    // 'e' here.
    EXPECT_EQ(memory[0x3004], 0);
}

// Some file systems give no type in their entries; the walk must then ask what each name is.
TEST_F(SysProcess, EntriesWithoutATypeAreLookedUp) {
    std::filesystem::create_directory("sub");
    std::filesystem::create_directory_symlink("sub", "dirlink");
    std::filesystem::create_symlink("nowhere", "dangling");
    make_file("file", "");
    struct Case {
        const char* name;
        // Stands in for the type a directory entry carries. DT_UNKNOWN and DT_LNK do not settle
        // the answer, so the name itself must be looked up, following a link to its target.
        unsigned char type;
        bool directory;
    } cases[] = {
        {"sub", DT_UNKNOWN, true},     {"file", DT_UNKNOWN, false}, {"dirlink", DT_LNK, true},
        {"dirlink", DT_UNKNOWN, true}, {"dangling", DT_LNK, false}, {"file", DT_REG, false},
        {"sub", DT_DIR, true},
    };
    // The names are resolved relative to this descriptor, so it must be open on the directory
    // where the entries were just made.
    const int dir_fd = open(".", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(dir_fd, 0);
    for (const Case& c : cases)
        EXPECT_EQ(host::entry_is_directory(dir_fd, c.name, c.type), c.directory) << c.name;
    close(dir_fd);
}

// With a usable buffer the result is the number of characters stored, without the zero: size 10
// gives 9. With no usable buffer it is the full length, 27, even for a range that runs past the
// end of memory, where listdir gives -22.
TEST_F(SysProcess, SysinfoNamesTheTarget) {
    EXPECT_EQ(call({SYS_SYSINFO, 0x2000, 100}), 27);
    EXPECT_EQ(text_at(0x2000), "TUQ-OS tuqrun 1.1 host zr32");
    // Clears away the full text of the first call, so the zero and the untouched byte checked
    // below can come from the short call alone.
    std::fill(memory.begin() + 0x2000, memory.begin() + 0x2100, 0x55);
    EXPECT_EQ(call({SYS_SYSINFO, 0x2000, 10}), 9);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&memory[0x2000]), 10),
              std::string("TUQ-OS tu") + '\0');
    EXPECT_EQ(memory[0x200A], 0x55);
    EXPECT_EQ(call({SYS_SYSINFO, 0x3000, 0}), 27);  // no usable buffer: the length, no error
    EXPECT_EQ(call({SYS_SYSINFO, 0, 100}), 27);
    EXPECT_EQ(call({SYS_SYSINFO, GUEST_MEM - 5, 10}), 27);
    EXPECT_EQ(memory[0x3000], 0);
    m.target = TARGET_VM32;
    EXPECT_EQ(call({SYS_SYSINFO, 0x2000, 100}), 25);
    EXPECT_EQ(text_at(0x2000), "TUQ-OS tuqrun 1.1 host vm");
}

}  // namespace
}  // namespace virari::testing
