// The reference manual keeps up with the machines: every opcode of both instruction tables, every
// ZR-32 branch condition and every system call has its entry in docs/, found by number and name.
// The lists come from the tables themselves, so a new row without an entry fails here.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "virari/isa/vm32_isa.h"
#include "virari/isa/zr32_isa.h"
#include "virari/sys/syscall.h"

namespace virari::testing {
namespace {

struct Entry {
    unsigned number;
    std::string name;
};

// The lines of a page; `page` is relative to docs/.
std::vector<std::string> read_lines(const std::string& page) {
    std::ifstream in(VIRARI_SOURCE_DIR "/docs/" + page);
    EXPECT_TRUE(in) << "cannot read docs/" << page;
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The entries of `wanted` that no line of `page` starts with: the line begins with `prefix`,
// the number, `infix` and the name in backquotes (a table row "| 1 | `ADD` |", "| 1 | `PUSH` k |",
// a heading "### 1 `SYS_WRITE`").
std::string missing(const std::string& page, const std::vector<Entry>& wanted,
                    const std::string& prefix, const std::string& infix) {
    const std::vector<std::string> lines = read_lines(page);
    std::string absent;
    for (const Entry& e : wanted) {
        std::ostringstream start;
        start << prefix << e.number << infix << '`' << e.name << '`';
        bool found = false;
        for (const std::string& line : lines) found = found || line.rfind(start.str(), 0) == 0;
        if (!found) absent += ' ' + std::to_string(e.number) + ':' + e.name;
    }
    return absent;
}

std::vector<Entry> zr32_opcodes() {
    std::vector<Entry> v;
    for (unsigned op = 0; op < isa::ZR32_OPCODE_COUNT; ++op)
        if (*isa::zr32_op(op).mnemonic) v.push_back({op, isa::zr32_op(op).mnemonic});
    return v;
}

std::vector<Entry> zr32_conditions() {
    std::vector<Entry> v;
    for (unsigned c = 0; c < std::size(isa::zr32_cond_names); ++c)
        if (isa::zr32_cond_names[c]) v.push_back({c, isa::zr32_cond_names[c]});
    return v;
}

std::vector<Entry> vm32_opcodes() {
    std::vector<Entry> v;
    for (unsigned op = 0; op < isa::VM32_OPCODE_COUNT; ++op)
        if (*isa::vm32_op(op).mnemonic) v.push_back({op, isa::vm32_op(op).mnemonic});
    return v;
}

std::vector<Entry> system_calls() {
    std::vector<Entry> v;
    for (std::uint32_t n = 0; syscall_name(n); ++n) v.push_back({n, syscall_name(n)});
    return v;
}

TEST(Manual, EveryInstructionAndSystemCallHasAnEntry) {
    struct Check {
        const char* page;
        std::vector<Entry> entries;
        const char* prefix;
        const char* infix;
    } checks[] = {
        {"zr32.md", zr32_opcodes(), "| ", " | "},     // instruction tables: | Op | `NAME` |
        {"zr32.md", zr32_conditions(), "| ", " | "},  // the condition table of BR
        {"vm32.md", vm32_opcodes(), "| ", " | "},
        {"syscalls.md", system_calls(), "| ", " | "},  // the summary table
        {"syscalls.md", system_calls(), "### ", " "},  // a section of its own
    };
    for (const Check& c : checks) {
        ASSERT_FALSE(c.entries.empty()) << c.page;  // an empty list would pass vacuously
        EXPECT_EQ(missing(c.page, c.entries, c.prefix, c.infix), "")
            << "entries missing from docs/" << c.page;
    }
}

// The anchor a heading gets: lower case, spaces to hyphens, other punctuation dropped.
std::string anchor_of(const std::string& heading) {
    std::string a;
    for (char c : heading.substr(heading.find(' ') + 1)) {
        if (c == ' ')
            a += '-';
        else if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_')
            a += char(std::tolower(static_cast<unsigned char>(c)));
    }
    return a;
}

// Every link from one page of docs/ to another (or to a section of one) leads somewhere, so a
// page that moves or a heading that changes cannot leave readers at a dead end.
TEST(Manual, LinksBetweenPagesResolve) {
    const std::filesystem::path docs = VIRARI_SOURCE_DIR "/docs";
    std::string dead;
    for (const auto& file : std::filesystem::directory_iterator(docs)) {
        if (file.path().extension() != ".md") continue;
        const std::string page = file.path().filename().string();
        for (const std::string& line : read_lines(page)) {
            for (std::size_t at = line.find("]("); at != std::string::npos;
                 at = line.find("](", at + 2)) {
                const std::string link = line.substr(at + 2, line.find(')', at) - at - 2);
                if (link.find("://") != std::string::npos) continue;
                const std::string target = link.substr(0, link.find('#'));
                const std::string section =
                    link.find('#') == std::string::npos ? "" : link.substr(link.find('#') + 1);
                const std::string target_page = target.empty() ? page : target;
                if (!std::filesystem::exists(docs / target_page)) {
                    dead += " " + page + ":" + link;
                    continue;
                }
                if (section.empty() || target_page.rfind("../", 0) == 0) continue;
                bool found = false;
                for (const std::string& l : read_lines(target_page))
                    found = found || (l.rfind("#", 0) == 0 && anchor_of(l) == section);
                if (!found) dead += " " + page + ":" + link;
            }
        }
    }
    EXPECT_EQ(dead, "");
}

}  // namespace
}  // namespace virari::testing
