// A command line read from a terminal with editing and history, for the tools' interactive
// prompts.  Nothing here is used when standard input is not a terminal.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace virari::host {

// Whether standard input is a terminal (a console).
bool input_is_terminal();

// Shows `prompt` and reads one line from the terminal on standard input, edited in place:
// left/right (also Ctrl-B/Ctrl-F), Home/End (Ctrl-A/Ctrl-E), Backspace, Delete, Ctrl-U and
// Ctrl-K to erase before and after the cursor, up/down (Ctrl-P/Ctrl-N) through `history`
// (oldest first), Tab through `complete` when given.  Returns false at the end of input (Ctrl-D
// on an empty line, or a read that fails).  Where the terminal cannot be put into its character
// mode, reads a plain line (so does a Windows console, with its own editing and history).
//
// `complete` gets the line up to the cursor and returns what its last word may become (whole
// words, sorted).  One: the word is replaced by it and a space.  Several: the word grows to what
// they share, or, when it already has, they are listed under the line.
using Completer = std::function<std::vector<std::string>(const std::string& before_cursor)>;
bool edit_line(const char* prompt, const std::vector<std::string>& history, std::string& line,
               const Completer& complete = nullptr);

}  // namespace virari::host
