// What a call says it wrote (Machine::call_writes), which is all a translator looks at for
// rewritten code after it: every byte a call changed must lie in a span it reports, and a call
// that writes nothing reports nothing, whatever the call before it wrote.
#include <utility>
#include <vector>

#include "tests/unit/sys_fixture.h"
#include "virari/sys/guest_mem.h"

namespace virari::testing {
namespace {

using SysWrites = SysTest;

constexpr std::uint32_t NAME = 0x2000;
constexpr std::uint32_t BUF = 0x4000;
constexpr std::uint8_t FILL = 0xA5;  // no call writes this byte, so every write shows

using Span = std::pair<std::uint32_t, std::uint32_t>;  // address, length

std::vector<Span> reported(const Machine& m) {
    std::vector<Span> spans;
    for (std::uint32_t i = 0; i < m.call_writes.count; ++i)
        spans.emplace_back(m.call_writes.spans[i].addr, m.call_writes.spans[i].len);
    return spans;
}

bool in_spans(const std::vector<Span>& spans, std::uint32_t a) {
    for (const auto& [addr, len] : spans)
        if (a >= addr && a - addr < len) return true;
    return false;
}

TEST_F(SysWrites, EveryChangedByteIsReportedAndNothingElse) {
    make_file("data", "0123456789");  // also the directory's one entry
    struct Case {
        const char* what;
        std::vector<std::uint32_t> args;
        std::int32_t result;
        std::vector<Span> spans;
    } cases[] = {
        // Host-filled buffers are reported whole: a host may fill more than it counts.
        {"open", {SYS_OPEN, NAME, 0}, 3, {}},
        {"file read", {SYS_READ, 3, BUF, 100}, 10, {{BUF, 100}}},
        {"write after a read", {SYS_WRITE, 2, BUF, 0}, 0, {}},
        {"read at the end", {SYS_READ, 3, BUF, 100}, 0, {{BUF, 100}}},
        {"read, bad buffer", {SYS_READ, 3, 4095, 100}, GUEST_EINVAL, {}},
        {"read, bad descriptor", {SYS_READ, 9, BUF, 100}, GUEST_EBADF, {}},
        {"sbrk", {SYS_SBRK, 0x1000}, 0x3000, {}},
        // Strings out: the text and its zero, no further.
        {"sysinfo", {SYS_SYSINFO, BUF + 1, 10}, 9, {{BUF + 1, 10}}},
        {"sysinfo, long buffer", {SYS_SYSINFO, BUF, 100}, 27, {{BUF, 28}}},
        {"sysinfo, no buffer", {SYS_SYSINFO, BUF, 0}, 27, {}},
        {"listdir", {SYS_LISTDIR, 0, BUF + 2, 300}, 4, {{BUF + 2, 5}}},
        {"listdir, length only", {SYS_LISTDIR, 0, BUF, 0}, 4, {}},
        {"close", {SYS_CLOSE, 3}, 0, {}},
    };
    put(NAME, "data");
    for (const Case& c : cases) {
        std::fill(memory.begin() + BUF, memory.begin() + BUF + 0x200, FILL);
        const std::vector<std::uint8_t> before = memory;
        std::uint32_t v[5] = {};
        for (std::size_t i = 0; i < c.args.size(); ++i) v[i] = c.args[i];
        end_run = 0;
        EXPECT_EQ(syscall_(&m, v, 5, &end_run), c.result) << c.what;
        const std::vector<Span> spans = reported(m);
        EXPECT_EQ(spans, c.spans) << c.what;
        std::uint32_t unreported = 0;
        for (std::uint32_t a = 0; a < GUEST_MEM && !unreported; ++a)
            if (memory[a] != before[a] && !in_spans(spans, a)) unreported = a;
        EXPECT_EQ(unreported, 0u) << c.what << ": a changed byte is not reported";
    }
}

// More pieces than the record holds fold into one span that covers all of them.
TEST_F(SysWrites, OverflowFoldsIntoOneCoveringSpan) {
    const std::vector<Span> pieces = {
        {0x5000, 4}, {0x2000, 1}, {0x7000, 8}, {0x3000, 16}, {0x6000, 2}, {0x1000, 4},
    };
    for (std::size_t n = 1; n <= pieces.size(); ++n) {
        m.call_writes.count = 0;
        for (std::size_t i = 0; i < n; ++i) note_guest_write(m, pieces[i].first, pieces[i].second);
        const std::vector<Span> spans = reported(m);
        ASSERT_LE(spans.size(), CALL_WRITES_MAX);
        for (std::size_t i = 0; i < n; ++i)
            for (std::uint32_t a = pieces[i].first; a < pieces[i].first + pieces[i].second; ++a)
                EXPECT_TRUE(in_spans(spans, a)) << n << " pieces: " << a << " left out";
        if (n <= CALL_WRITES_MAX) {  // while they fit, kept as they came
            EXPECT_EQ(spans, std::vector<Span>(pieces.begin(), pieces.begin() + n));
        }
    }
    m.call_writes.count = 0;
    note_guest_write(m, 0x2000, 0);  // nothing written, nothing noted
    EXPECT_EQ(m.call_writes.count, 0u);
}

}  // namespace
}  // namespace virari::testing
