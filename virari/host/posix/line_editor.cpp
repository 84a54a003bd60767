// The line editor on a POSIX terminal: the terminal in non-canonical mode without echo while a
// line is read, every change redrawn as the prompt, the line and a cursor move.
#include "virari/host/line_editor.h"

#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

namespace virari::host {

namespace {

// What a key press asks for.
enum class Key {
    Text,
    Enter,
    End,
    Left,
    Right,
    Home,
    LineEnd,
    Up,
    Down,
    Back,
    Delete,
    KillBefore,
    KillAfter,
    Complete,
    None
};

void put(const std::string& s) {
    for (std::size_t done = 0; done < s.size();) {
        const ssize_t n = write(1, s.data() + done, s.size() - done);
        if (n <= 0) return;
        done += std::size_t(n);
    }
}

bool get(char& c) {
    for (;;) {
        const ssize_t n = read(0, &c, 1);
        if (n == 1) return true;
        if (n == 0) return false;
        // interrupted by a signal: read again
    }
}

// The rest of an escape sequence: ESC [ or ESC O, then a letter, or digits and '~'.
Key escape_key() {
    char c = 0;
    if (!get(c) || (c != '[' && c != 'O') || !get(c)) return Key::None;
    if (c >= '0' && c <= '9') {
        const char number = c;
        while (get(c) && c >= '0' && c <= '9') {
        }
        if (c != '~') return Key::None;
        switch (number) {
            case '1':
            case '7': return Key::Home;
            case '4':
            case '8': return Key::LineEnd;
            case '3': return Key::Delete;
            default: return Key::None;
        }
    }
    switch (c) {
        case 'A': return Key::Up;
        case 'B': return Key::Down;
        case 'C': return Key::Right;
        case 'D': return Key::Left;
        case 'H': return Key::Home;
        case 'F': return Key::LineEnd;
        default: return Key::None;
    }
}

// The next key; `c` is the character typed when it is Text.  End: the input has ended.
Key next_key(char& c) {
    if (!get(c)) return Key::End;
    switch (c) {
        case '\r':
        case '\n': return Key::Enter;
        case 1: return Key::Home;         // Ctrl-A
        case 2: return Key::Left;         // Ctrl-B
        case 4: return Key::Delete;       // Ctrl-D (the end of input on an empty line)
        case 5: return Key::LineEnd;      // Ctrl-E
        case 6: return Key::Right;        // Ctrl-F
        case 9: return Key::Complete;     // Tab
        case 8:                           // Ctrl-H
        case 127: return Key::Back;       // DEL, what Backspace sends
        case 11: return Key::KillAfter;   // Ctrl-K
        case 14: return Key::Down;        // Ctrl-N
        case 16: return Key::Up;          // Ctrl-P
        case 21: return Key::KillBefore;  // Ctrl-U
        case 27: return escape_key();
        default: return static_cast<unsigned char>(c) >= 32 ? Key::Text : Key::None;
    }
}

// The prompt and the line from the start of the row, the rest of the row cleared, and the
// cursor put back at its place.
void redraw(const std::string& prompt, const std::string& line, std::size_t cursor) {
    std::string out = "\r" + prompt + line + "\x1b[K\r";
    if (const std::size_t column = prompt.size() + cursor; column > 0)
        out += "\x1b[" + std::to_string(column) + "C";
    put(out);
}

// Tab: the word before the cursor completed as far as the candidates agree; listed when they
// agree no further.
void complete_word(const Completer& complete, std::string& line, std::size_t& cursor) {
    if (!complete) return;
    const std::string before = line.substr(0, cursor);
    const std::vector<std::string> found = complete(before);
    if (found.empty()) return;
    const std::size_t start =
        before.find_last_of(" \t") == std::string::npos ? 0 : before.find_last_of(" \t") + 1;
    std::string shared = found[0];
    for (const std::string& f : found) {
        std::size_t n = 0;
        while (n < shared.size() && n < f.size() && shared[n] == f[n]) ++n;
        shared.resize(n);
    }
    if (found.size() == 1) shared += ' ';
    if (shared.size() > cursor - start) {
        line.replace(start, cursor - start, shared);
        cursor = start + shared.size();
        return;
    }
    std::string list = "\r\n";
    for (const std::string& f : found) list += f + "  ";
    put(list + "\r\n");
}

}  // namespace

bool input_is_terminal() {
    return isatty(0) == 1;
}

bool edit_line(const char* prompt_text, const std::vector<std::string>& history, std::string& line,
               const Completer& complete) {
    line.clear();
    std::fflush(stdout);
    termios saved{};
    if (tcgetattr(0, &saved) != 0) {
        std::fputs(prompt_text, stdout);
        std::fflush(stdout);
        return static_cast<bool>(std::getline(std::cin, line));
    }
    termios raw = saved;
    raw.c_lflag &= ~tcflag_t(ICANON | ECHO);
    raw.c_iflag &= ~tcflag_t(ICRNL);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(0, TCSADRAIN, &raw);

    const std::string prompt = prompt_text;
    std::size_t cursor = 0;
    std::size_t shown = history.size();  // the history entry shown; size(): the line written
    std::string written;                 // that line, kept while an entry is shown
    bool got_line = true;
    redraw(prompt, line, cursor);
    for (bool done = false; !done;) {
        char c = 0;
        switch (next_key(c)) {
            case Key::Enter: done = true; break;
            case Key::End: done = true, got_line = false; break;
            case Key::Text: line.insert(cursor++, 1, c); break;
            case Key::Left: cursor -= cursor > 0; break;
            case Key::Right: cursor += cursor < line.size(); break;
            case Key::Home: cursor = 0; break;
            case Key::LineEnd: cursor = line.size(); break;
            case Key::Back:
                if (cursor > 0) line.erase(--cursor, 1);
                break;
            case Key::Delete:
                if (c == 4 && line.empty()) {
                    done = true, got_line = false;
                } else if (cursor < line.size()) {
                    line.erase(cursor, 1);
                }
                break;
            case Key::KillBefore: line.erase(0, cursor), cursor = 0; break;
            case Key::KillAfter: line.erase(cursor); break;
            case Key::Complete: complete_word(complete, line, cursor); break;
            case Key::Up:
                if (shown == 0) break;
                if (shown == history.size()) written = line;
                line = history[--shown];
                cursor = line.size();
                break;
            case Key::Down:
                if (shown == history.size()) break;
                line = ++shown == history.size() ? written : history[shown];
                cursor = line.size();
                break;
            case Key::None: break;
        }
        if (!done) redraw(prompt, line, cursor);
    }
    tcsetattr(0, TCSADRAIN, &saved);
    put("\r\n");
    return got_line;
}

}  // namespace virari::host
