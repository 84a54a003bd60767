/*
 * Escapes control bytes and measures the escaped text; both functions share one test, so the width
 * follows what is printed.
 */
#include "virari/core/printable.h"

namespace virari {
namespace {

bool is_escaped(unsigned char c) {
    return (c < 0x20 && c != '\t') || c == 0x7F;
}

}  // namespace

std::string printable(std::string_view text) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (!is_escaped(c)) {
            out += ch;
            continue;
        }
        // The high four bits give the first digit, the low four the second: 0x1B has 1 and 11,
        // written \x1B.
        out += "\\x";
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::size_t printable_width(std::string_view text) {
    std::size_t width = 0;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (is_escaped(c))
            width += 4;
        else if ((c & 0xC0) != 0x80)  // a UTF-8 continuation byte adds no column
            ++width;
    }
    return width;
}

}  // namespace virari
