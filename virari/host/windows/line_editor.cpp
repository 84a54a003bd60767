// The line editor on a Windows console: the console's own line input, which already edits
// in place and keeps a history of its own.
#include "virari/host/line_editor.h"

#include <io.h>

#include <cstdio>
#include <iostream>

#include "virari/host/process.h"

namespace virari::host {

bool input_is_terminal() {
    return _isatty(0) != 0;
}

bool edit_line(const char* prompt, const std::vector<std::string>&, std::string& line,
               const Completer&) {
    for (;;) {
        std::fputs(prompt, stdout);
        std::fflush(stdout);
        if (std::getline(std::cin, line)) return true;
        // A Ctrl-C that a debugger catches (catch_interrupts) ends the console's read: the line
        // typed so far goes, and the prompt comes again, as at a POSIX terminal's prompt.
        if (!interrupt_requested()) return false;
        std::cin.clear();
        std::fputs("\n", stdout);
    }
}

}  // namespace virari::host
