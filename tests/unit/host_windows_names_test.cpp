// The names a Windows host refuses in a guest's path beneath a root: every one of them would
// name something else than the entry of that name (a device, a stream, a drive, a pattern).
// Plain text rules, so checked on every host.
#include <gtest/gtest.h>

#include "virari/host/windows_names.h"

namespace virari::host {
namespace {

TEST(WindowsNames, DevicesStreamsAndRewrittenNamesAreRefused) {
    for (const char* refused : {"CON",    "con",     "Con.txt", "NUL",     "nul.tar.gz",
                                "PRN",    "aux",     "AUX .c",  "COM1",    "com9.log",
                                "COM0",   "LPT1",    "lpt9",    "COM\xB9", "LPT\xB2.txt",
                                "CONIN$", "conout$", "a:b",     "C:",      "file::$DATA",
                                "*",      "a?",      "<x>",     "a|b",     "\"q\"",
                                "dot.",   "space ",  "tab\t",   ""})
        EXPECT_FALSE(plain_component(refused)) << refused;
}

TEST(WindowsNames, NamesThatOnlyLookAlikeAreKept) {
    for (const char* kept : {"console", "CONX", "COM10", "LPT", "com", "nullable.txt", "aux_",
                             "a.b", ".hidden", "..x", "x y", "CON_1.txt", "report.COM1"})
        EXPECT_TRUE(plain_component(kept)) << kept;
}

}  // namespace
}  // namespace virari::host
