// The assembler's map of a program (virari-asm -g): label names and the source line of every
// statement, by address.  The runner's profiles name functions and lines by it, the debugger
// and the disassembler their listings.  The text format, one record a line:
//
//   virari-map 1                 first line
//   file N PATH                  source file number N (from 1), as the assembler was given it
//   label ADDRESS NAME           ADDRESS in hexadecimal, 8 digits
//   line ADDRESS N LINE          the statement at ADDRESS comes from line LINE of file N
//
// Lines that begin with '#' and empty lines are ignored.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace virari {

struct SourceLine {
    int file = 0;  // index into DebugMap::files, 0 for none
    int line = 0;
    bool operator==(const SourceLine&) const = default;
};

struct DebugMap {
    std::vector<std::string> files{""};           // files[0] is no file
    std::map<std::uint32_t, std::string> labels;  // the first name given at each address
    std::map<std::string, std::uint32_t> by_name;
    std::map<std::uint32_t, SourceLine> lines;  // the statement starting at each address
    std::string folder;                         // where the map lies, for relative paths

    bool empty() const { return labels.empty() && lines.empty(); }

    // The line of the statement that starts at `addr`, or the nearest one before it inside
    // the same label's range; {0, 0} when none.
    SourceLine line_at(std::uint32_t addr) const;
    // Whether a statement starts exactly at `addr`.
    bool starts_line(std::uint32_t addr) const { return lines.count(addr) != 0; }
    // The lowest address of file:line; false when the line holds no statement.
    bool address_of(const std::string& file, int line, std::uint32_t& addr) const;
    // "name" or "name+12" for the nearest label at or below `addr`; "" when none.
    std::string symbol(std::uint32_t addr) const;
    // The nearest label at or below `addr` and the next one above it.
    bool label_range(std::uint32_t addr, std::uint32_t& start, std::uint32_t& end) const;
    // "FILE:LINE".
    std::string where(const SourceLine& s) const;
    // The text of a source line, "" when the file cannot be read.
    std::string source_text(const SourceLine& s) const;
};

// Reads a map.  Returns "" or what is wrong with it ("FILE:LINE: ...").
std::string read_map(const std::string& path, DebugMap& out);

}  // namespace virari
