// Text from outside made safe for a terminal: which bytes are escaped, and how wide the result
// is for a caret under a column.
#include "virari/core/printable.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Case {
    std::string text;
    std::string shown;
    std::size_t width;
};

TEST(Printable, EscapesControlBytesOnly) {
    const Case cases[] = {
        {"prog.s", "prog.s", 6},
        {"", "", 0},
        {std::string("a\0b", 3), "a\\x00b", 6},
        {"\x1b[2J", "\\x1B[2J", 7},                     // a terminal escape loses its power
        {"\r\n\x07\x1f", "\\x0D\\x0A\\x07\\x1F", 16},   // every C0 byte
        {"\x7f", "\\x7F", 4},                           // DEL
        {"a\tb", "a\tb", 3},                            // a tab stays: callers copy it
        {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9", 3},  // UTF-8: one column a character
        {"\\x41", "\\x41", 4},                          // a written backslash stays as it is
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(virari::printable(c.text), c.shown);
        EXPECT_EQ(virari::printable_width(c.text), c.width);
    }
}

}  // namespace
