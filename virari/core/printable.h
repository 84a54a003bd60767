// Text from outside (a file name, a source line) made safe to print on a terminal.
#pragma once

#include <string>
#include <string_view>

namespace virari {

// `text` with every control byte but the tab (0x00..0x1F, 0x7F) written as \xHH, so that a
// message cannot move the cursor, clear the screen or hide its own text.  Other bytes stay as
// they are: UTF-8 names print as themselves.
std::string printable(std::string_view text);

// How many columns `text` takes once printable() has written it, for a caret under a column.
// Counts a UTF-8 character as one column; a tab stays a tab and is the caller's to copy.
std::size_t printable_width(std::string_view text);

}  // namespace virari
