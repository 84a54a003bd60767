// Looking at the guest: registers, memory, code, breakpoints, values.
#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>

#include "tools/common/tool_support.h"
#include "tools/dbg/gate.h"
#include "tools/dbg/session.h"
#include "tools/dbg/syscall_text.h"
#include "tools/dis/disassembler.h"
#include "virari/core/fault.h"
#include "virari/core/settings.h"
#include "virari/host/clock.h"
#include "virari/host/line_editor.h"
#include "virari/isa/vm32_isa.h"
#include "virari/isa/zr32_isa.h"
#include "virari/jit/engines.h"
#include "virari/loader/image.h"
#include "virari/loader/run_file.h"
#include "virari/loader/stats.h"
#include "virari/loader/zre.h"
#include "virari/profile/debug_map.h"
#include "virari/sys/syscall.h"

namespace virari::dbg {

// Turns the session's registers, guest memory, code and source lines into printed text, one method
// for each way of looking. Most take the user's text, resolve it with eval or location, and return
// after printing the error if that fails, before any remembered position is changed. What carries
// over between calls lives in the session: the format, unit and next address of examine, the
// display list, the next source line to list and the running print number. Register output depends
// on the guest's architecture: a ZR-32 guest shows sixteen registers and cycles, the other shows
// its stack pointer, frame pointer, accumulator and top stack words.
void Session::info_registers() {
    if (zr32()) {
        for (int i = 0; i < 16; ++i)
            std::printf("r%-5d %s  %d\n", i, hex8(m.regs[i]).c_str(), std::int32_t(m.regs[i]));
        std::printf("pc     %s%s\n", hex8(m.pc).c_str(), symbol(m.pc).c_str());
        std::printf("icount %lld\ncycles %llu\n", static_cast<long long>(m.icount),
                    static_cast<unsigned long long>(m.cycles));
        return;
    }
    std::printf("pc     %s%s\n", hex8(m.pc).c_str(), symbol(m.pc).c_str());
    std::printf("sp     %s\nfp     %s\nacc    %s  %d\n", hex8(m.sp).c_str(), hex8(m.fp).c_str(),
                hex8(m.acc).c_str(), std::int32_t(m.acc));
    std::printf("icount %lld\n", static_cast<long long>(m.icount));
    for (int i = 0; i < STACK_WORDS_SHOWN; ++i) {
        const u32 a = m.sp + 4 * u32(i);
        // Near the top of the stack fewer words may be readable; the listing then ends without a
        // message.
        if (!guest_ok(m, a, 4)) break;
        const u32 v = load_u32(m.mem + a);
        std::printf("sp+%-3d %s  %d\n", 4 * i, hex8(v).c_str(), std::int32_t(v));
    }
}

std::string Session::value_text(const std::vector<std::uint8_t>& v) {
    // Four bytes print as one word through hex8; any other length prints byte by byte with spaces
    // between, so three bytes could read 01 02 FF. An empty value gives an empty string.
    if (v.size() == 4) return hex8(load_u32(v.data()));
    std::string s;
    for (std::uint8_t c : v) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "%s%02X", s.empty() ? "" : " ", c);
        s += buf;
    }
    return s;
}

// x/NFU ADDR: N units of U (b, h, w) bytes in format F (x, d, u, c), or N strings (s) or
// instructions (i).
void Session::examine(const std::string& rest, bool remember) {
    std::string letters, where = trim(rest);
    if (!where.empty() && where[0] == '/') {
        const std::size_t space = where.find_first_of(" \t");
        // The length excludes both the slash and the blank: for "/8xb sp" the blank is at index 4,
        // so three characters from index 1 give "8xb", and "sp" is left as the address.
        letters = where.substr(1, space == std::string::npos ? std::string::npos : space - 1);
        where = space == std::string::npos ? "" : trim(where.substr(space));
    }
    // The count starts from 1 on every call and is not remembered, while format and unit start
    // from the last remembered ones.
    u32 count = 1;
    char format = x_format, unit = x_unit;
    std::size_t i = 0;
    if (i < letters.size() && std::isdigit(static_cast<unsigned char>(letters[i]))) {
        count = u32(std::atoi(letters.c_str()));
        while (i < letters.size() && std::isdigit(static_cast<unsigned char>(letters[i]))) ++i;
    }
    // Format and unit letters may come in either order, and a later one replaces an earlier one of
    // its kind.
    for (; i < letters.size(); ++i) {
        const char c = letters[i];
        if (std::strchr("xduc si", c))
            format = c;
        else if (std::strchr("bhw", c))
            unit = c;
        else
            return (void)std::printf("Bad format letter '%c'.\n", c);
    }
    // Without an address the examination goes on from where the last remembered one ended.
    u32 addr = x_next;
    std::string err;
    if (!where.empty() && !eval(where, addr, err)) return (void)std::printf("%s\n", err.c_str());
    // Characters are single bytes whatever unit was asked for, and when remembered the byte unit
    // stays in force for the next x.
    if (format == 'c') unit = 'b';
    if (format == 'i') {
        for (u32 k = 0; k < count; ++k) {
            u32 length = 0;
            instruction(addr, &length);
            show_instruction(addr, addr == m.pc && state == State::Stopped);
            // ~addr is the distance to the last address: at 0xFFFFFFFC it is 3, so a 4-byte
            // instruction ends the loop instead of taking addr round to 0. A length of 0 would
            // show the same address again and again.
            if (length == 0 || length > ~addr) break;  // the end of the address space: no wrap
            addr += length;
        }
    } else if (format == 's') {
        for (u32 k = 0; k < count; ++k) {
            if (!guest_ok(m, addr, 1)) {
                std::printf("%s: cannot read guest memory\n", hex8(addr).c_str());
                break;
            }
            // Counts the bytes before the terminating zero, stopping at the end of guest memory
            // when there is none.
            std::size_t n = 0;
            while (addr + n < m.mem_size && m.mem[addr + n] != 0) ++n;
            std::printf("%s%s:  %s\n", hex8(addr).c_str(), symbol(addr).c_str(),
                        quoted(m.mem + addr, n, 200).c_str());
            // The extra 1 steps over the terminating zero, so the next string starts right behind
            // it.
            addr += u32(n + 1);
        }
    } else {
        const u32 size = unit == 'b' ? 1 : unit == 'h' ? 2 : 4;
        // A line holds 16 bytes of words or halfwords, but 8 when the unit is a byte.
        const u32 per_line = size == 4 ? 4 : 8;
        for (u32 k = 0; k < count; ++k) {
            const u32 a = addr + k * size;
            if (k % per_line == 0)
                std::printf("%s%s%s:", k ? "\n" : "", hex8(a).c_str(), symbol(a).c_str());
            if (!guest_ok(m, a, size)) {
                std::printf("  (cannot read guest memory)");
                // Cutting count to the units really shown makes the address computed below land on
                // the first unreadable one: if 5 of 8 words were readable, addr moves on by 20,
                // not 32.
                count = k;
                break;
            }
            const u32 v = size == 1   ? m.mem[a]
                          : size == 2 ? load_u16(m.mem + a)
                                      : load_u32(m.mem + a);
            const int digits = int(size * 2);
            if (format == 'x')
                std::printf("  0x%0*X", digits, v);
            else if (format == 'u')
                std::printf("  %u", v);
            else if (format == 'c')
                std::printf("  %s", quoted(m.mem + a, 1, 1).c_str());
            else  // d: signed in the unit's width
                std::printf("  %d", size == 1   ? int(std::int8_t(v))
                                    : size == 2 ? int(std::int16_t(v))
                                                : int(std::int32_t(v)));
        }
        std::printf("\n");
        addr += count * size;
    }
    // With remember false the x defaults stay as they were, so the call does not disturb what a
    // plain x would show next.
    if (remember) {
        x_format = format, x_unit = unit;
        x_next = addr;
    }
}

// Picks a range, then prints instructions from its start, with the source line ahead of an
// instruction whose address has one in the map. An end of 0 means no end is known. Without an
// argument the range is the label around the pc, with one address it is the label around that
// address, and with "FROM,TO" or "FROM,+LENGTH" it is what the user gave.
void Session::disassemble(const std::string& rest) {
    u32 from = m.pc, to = 0;
    std::string err;
    const std::string arg = trim(rest);
    if (arg.empty()) {
        u32 start = 0, end = 0;
        if (map.label_range(m.pc, start, end)) {
            from = start;
            to = end;
        }
    } else {
        const std::size_t comma = arg.find(',');
        if (!eval(arg.substr(0, comma), from, err)) return (void)std::printf("%s\n", err.c_str());
        if (comma != std::string::npos) {
            std::string second = trim(arg.substr(comma + 1));
            const bool relative = !second.empty() && second[0] == '+';
            if (!eval(relative ? second.substr(1) : second, to, err))
                return (void)std::printf("%s\n", err.c_str());
            // A second part with a plus sign is a length: "0x100,+0x10" ends at 0x110, and that
            // address itself is not shown.
            if (relative) to += from;
        } else {
            u32 start = 0, end = 0;
            if (map.label_range(from, start, end)) from = start, to = end;
        }
    }
    constexpr int MAX_LINES = 64, DEFAULT_LINES = 8;
    std::printf("Dump of code from %s:\n", describe(from).c_str());
    u32 addr = from;
    // A known end stops the dump before the first instruction at or past it, and after 64
    // instructions in any case; without one, 8 are shown. Source lines do not count towards either
    // limit.
    for (int n = 0; n < (to ? MAX_LINES : DEFAULT_LINES) && (!to || addr < to); ++n) {
        if (const auto it = map.lines.find(addr); it != map.lines.end())
            std::printf("%s: %s\n", map.where(it->second).c_str(),
                        map.source_text(it->second).c_str());
        u32 length = 0;
        instruction(addr, &length);
        show_instruction(addr, addr == m.pc && state == State::Stopped);
        if (length == 0 || length > ~addr) break;  // the end of the address space: no wrap
        addr += length;
    }
    std::printf("End of dump.\n");
}

// Without an argument shows the existing displays; otherwise adds one under a fresh number and, if
// the guest is stopped, shows it at once.
void Session::cmd_display(const std::string& arg) {
    const std::string what = trim(arg);
    if (what.empty()) return show_displays();
    // An argument that starts with a format gets the x put back in front, so "/4x sp" is kept as
    // "x/4x sp".
    Display d{next_display++, what[0] == '/' ? "x" + what : what};
    displays.push_back(d);
    if (state == State::Stopped) {
        // show_displays prints the whole list, so the list is swapped for the new entry alone and
        // then restored, which keeps the older displays from being printed again.
        const std::vector<Display> all = std::move(displays);
        displays = {d};
        show_displays();
        displays = all;
    }
}

// Deletes the display with the given number, or the whole list when no number is given; a number
// that matches none changes nothing.
void Session::cmd_undisplay(const std::string& arg) {
    if (trim(arg).empty()) return displays.clear();
    const int n = std::atoi(arg.c_str());
    std::erase_if(displays, [&](const Display& d) { return d.number == n; });
}

// list [LOCATION]: ten source lines around LOCATION (a LINE, FILE:LINE, label or *ADDRESS), the
// pc's line the first time; again without one, the ten that follow.
void Session::cmd_list(const std::string& arg) {
    constexpr int LINES_SHOWN = 10;
    SourceLine at = list_next;
    // File 0 stands for no position yet. A continued listing skips this block, so it starts
    // exactly where the last one ended and is not centred again.
    if (!trim(arg).empty() || at.file == 0) {
        u32 addr = m.pc;
        std::string err;
        if (!trim(arg).empty() && !location(arg, addr, err))
            return (void)std::printf("%s\n", err.c_str());
        at = map.line_at(addr);
        if (at.file == 0)
            return (void)std::printf("No line information for %s.\n", hex8(addr).c_str());
        at.line = std::max(1, at.line - LINES_SHOWN / 2);
    }
    const std::string& name = map.files[std::size_t(at.file)];
    std::ifstream in(name);
    // A relative name is tried as it stands first, then under the map's folder.
    if (!in && !name.empty() && name[0] != '/') in.open(map.folder + name);
    if (!in) return (void)std::printf("%s: cannot read the source.\n", name.c_str());
    std::string text;
    // Counts the lines skipped to reach the start. If the file ends first, or right there, n is
    // its total number of lines, which the out-of-range message below reports.
    int n = 0;
    while (n + 1 < at.line && std::getline(in, text)) ++n;
    int shown = 0;
    for (; shown < LINES_SHOWN && std::getline(in, text); ++shown)
        std::printf("%d\t%s\n", at.line + shown, text.c_str());
    if (shown == 0)
        std::printf("Line number %d out of range; \"%s\" has %d lines.\n", at.line, name.c_str(),
                    n);
    list_next = {at.file, at.line + shown};
}

// print[/F] EXPR: both hexadecimal and signed decimal, or only the format F asks for (x, d, u,
// o, t for binary, c for a character), as gdb's print/F.
void Session::cmd_print(const std::string& arg) {
    std::string text = arg;
    char format = 0;
    if (!text.empty() && text[0] == '/') {
        const std::size_t space = text.find_first_of(" \t");
        const std::string letters = text.substr(1, space == std::string::npos ? space : space - 1);
        // Exactly one letter is accepted; a count or unit as in x/4xb is refused here.
        if (letters.size() != 1 || !std::strchr("xduotc", letters[0]))
            return (void)std::printf("Bad format \"%s\" (x, d, u, o, t or c).\n", letters.c_str());
        format = letters[0];
        text = space == std::string::npos ? "" : text.substr(space);
    }
    u32 v = 0;
    std::string err;
    if (!eval(text, v, err)) return (void)std::printf("%s\n", err.c_str());
    // The number is taken after the expression has been evaluated, so a failed print does not use
    // one up.
    std::printf("$%d = ", next_value++);
    if (format == 0) return (void)std::printf("%s (%d)\n", hex8(v).c_str(), std::int32_t(v));
    if (format == 'x') return (void)std::printf("0x%X\n", v);
    if (format == 'd') return (void)std::printf("%d\n", std::int32_t(v));
    if (format == 'u') return (void)std::printf("%u\n", v);
    if (format == 'o') return (void)std::printf("0%o\n", v);
    if (format == 'c') {
        // The number printed is the whole value, the character just its low byte: 0x141 gives 321
        // and the character for 0x41.
        const std::uint8_t c = std::uint8_t(v);
        return (void)std::printf("%d %s\n", std::int32_t(v), quoted(&c, 1, 1).c_str());
    }
    // Each lower bit goes in first and is pushed right by the next, so 5 becomes 101 without
    // leading zeros. The test for an empty string lets the loop run once for 0, which prints 0.
    std::string bits;
    for (u32 rest = v; rest || bits.empty(); rest >>= 1)
        bits.insert(bits.begin(), char('0' + (rest & 1)));
    std::printf("%s\n", bits.c_str());
}

}  // namespace virari::dbg
