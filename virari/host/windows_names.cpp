// The names Windows refuses in a guest's path: plain text rules, apart from the Win32 calls that
// use them (windows/beneath.cpp), so that every host's tests hold them.
#include "virari/host/windows_names.h"

#include <cstring>

namespace virari::host {

static char upper_ascii(char c) {
    return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}

// CON, PRN, AUX, NUL, COM0..9, LPT0..9 (also with the superscript digits 1, 2, 3 of the ANSI
// code page), CONIN$ and CONOUT$: devices under any extension, in any case, with trailing spaces.
static bool device_name(const std::string& component) {
    std::string base = component.substr(0, component.find('.'));
    while (!base.empty() && base.back() == ' ') base.pop_back();
    for (char& c : base) c = upper_ascii(c);
    for (const char* device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
        if (base == device) return true;
    if (base.size() != 4 || (base.compare(0, 3, "COM") != 0 && base.compare(0, 3, "LPT") != 0))
        return false;
    const unsigned char digit = static_cast<unsigned char>(base[3]);
    return (digit >= '0' && digit <= '9') || digit == 0xB9 || digit == 0xB2 || digit == 0xB3;
}

bool plain_component(const std::string& c) {
    for (const unsigned char ch : c)
        if (ch < 32 || std::strchr("<>:\"|?*", ch)) return false;  // ':' also names a stream
    // Trailing dots and spaces are dropped by the system: the name would be another one.
    return !c.empty() && c.back() != '.' && c.back() != ' ' && !device_name(c);
}

}  // namespace virari::host
