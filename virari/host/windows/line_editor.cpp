// The line editor on a Windows console: the console's own line input, which already edits
// in place and keeps a history of its own.
#include "virari/host/line_editor.h"

#include <io.h>

#include <cstdio>
#include <iostream>

namespace virari::host {

bool input_is_terminal() {
    return _isatty(0) != 0;
}

bool edit_line(const char* prompt, const std::vector<std::string>&, std::string& line,
               const Completer&) {
    std::fputs(prompt, stdout);
    std::fflush(stdout);
    return static_cast<bool>(std::getline(std::cin, line));
}

}  // namespace virari::host
