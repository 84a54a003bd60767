/*
 * Turns the laid-out program into bytes and text without changing either the Program or the
 * Layout. debug_map and listing walk the statements through each_placed, which pairs prog.stmts[i]
 * with layout.placed[i] and looks up the origin of the statement's line, so both must come from
 * the same lay_out call. zre_image works from the sections and header fields alone. format_diag
 * needs only the Source, so it also serves messages given before there is a layout.
 */
#include "tools/asm/output.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "virari/core/printable.h"
#include "virari/loader/zre.h"

namespace virari::tools::assembly {

std::vector<std::uint8_t> zre_image(const Program& prog, const Layout& layout) {
    // A value set by a header directive wins over the fallback. Both are cut to 32 bits, so a
    // directive's -1 is written as FFFFFFFF.
    auto field = [&](Field f, std::int64_t fallback) {
        return std::uint32_t(layout.field_set[int(f)] ? layout.fields[int(f)] : fallback);
    };
    std::int64_t entry = GUEST_BASE;
    // _start may be absent, or present without a value; either way the entry stays at GUEST_BASE.
    if (auto it = prog.symbols.find("_start"); it != prog.symbols.end() && it->second.known)
        entry = it->second.value;
    const std::uint32_t target =
        prog.target == Target::Zr32 ? 3u : 0u;  // the header's target codes
    const std::uint32_t header[10] = {
        field(Field::Magic, ZRE_MAGIC),
        0,  // the target byte and the pad bytes, set below
        field(Field::Base, GUEST_BASE),
        field(Field::Entry, entry),
        std::uint32_t(layout.sections[0].size()),
        layout.gap,
        std::uint32_t(layout.sections[1].size()),
        field(Field::Stack, 0),
        field(Field::Heap, 0),
        field(Field::Reserved, 0),
    };
    std::vector<std::uint8_t> bytes;
    // Shifting puts the low byte first on every host; the ten words make 40 bytes.
    for (std::uint32_t word : header)
        for (int k = 0; k < 4; ++k) bytes.push_back(std::uint8_t(word >> (8 * k)));
    // Bytes 4 to 7 are header word 1, pushed as zero above. The target takes the first and the pad
    // the other three, low byte first: a pad of 0x030201 is stored as 01 02 03.
    bytes[4] = std::uint8_t(field(Field::Target, target));
    const std::uint32_t pad = field(Field::Pad, 0);
    bytes[5] = std::uint8_t(pad), bytes[6] = std::uint8_t(pad >> 8);
    bytes[7] = std::uint8_t(pad >> 16);
    // The tail goes last, and no header word gives its size.
    for (const auto& part : layout.sections) bytes.insert(bytes.end(), part.begin(), part.end());
    return bytes;
}

namespace {

std::string hex8(std::uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08X", v);
    return buf;
}

// The statements in the loaded sections, with where each came from.
template <typename Each>
void each_placed(const Source& source, const Program& prog, const Layout& layout, Each each) {
    // Pass::run stops early when a section grows too large, which can leave placed shorter than
    // stmts.
    for (std::size_t i = 0; i < prog.stmts.size() && i < layout.placed.size(); ++i) {
        const Stmt& s = prog.stmts[i];
        const Placed& at = layout.placed[i];
        if (s.line < 1 || std::size_t(s.line) > source.origins.size()) continue;
        each(s, at, source.origins[std::size_t(s.line) - 1]);
    }
}

}  // namespace

std::string debug_map(const Source& source, const Program& prog, const Layout& layout) {
    std::map<std::string, int> file_numbers;
    std::string files, lines;
    // Readers take the first name at an address; the name a program gave it comes before one a
    // library it includes gave the same address (the shallower include first).
    std::map<std::pair<std::uint32_t, int>, std::string> labels;
    each_placed(source, prog, layout, [&](const Stmt& s, const Placed& at, const SourceLine& from) {
        if (at.section == Section::Tail) return;  // not loaded: no address names it
        if (s.kind == Kind::Label) {
            // Appending keeps both names, in source order, when two labels share an address and a
            // depth.
            labels[{at.addr, from.depth}] += "label " + hex8(at.addr) + " " + s.name + "\n";
        } else if (at.size > 0) {
            // The new number is computed before the insertion, so the first file gets 1. For a
            // file already in the map it is dropped and the old number stays.
            auto [it, added] = file_numbers.emplace(from.file, int(file_numbers.size()) + 1);
            if (added) files += "file " + std::to_string(it->second) + " " + from.file + "\n";
            lines += "line " + hex8(at.addr) + " " + std::to_string(it->second) + " " +
                     std::to_string(from.line) + "\n";
        }
    });
    std::string label_records;
    for (const auto& [where, records] : labels) label_records += records;
    return "virari-map 1\n" + files + label_records + lines;
}

std::string listing(const Source& source, const Program& prog, const Layout& layout) {
    constexpr std::uint32_t PER_ROW = 8, ROWS = 4;
    std::string out;
    each_placed(source, prog, layout, [&](const Stmt&, const Placed& at, const SourceLine& from) {
        if (at.size == 0) return;
        std::string text = from.text;
        if (!text.empty() && text.back() == '\r') text.pop_back();
        const std::vector<std::uint8_t>& bytes = layout.sections[int(at.section)];
        const std::uint32_t base =
            at.section == Section::Code ? GUEST_BASE
            : at.section == Section::Data
                ? layout.data_base
                : layout.data_base + std::uint32_t(layout.sections[1].size());
        const std::uint32_t offset = at.addr - base;
        const std::string where = from.file + ":" + std::to_string(from.line);
        for (std::uint32_t row = 0; row == 0 || (row < ROWS && row * PER_ROW < at.size); ++row) {
            std::string hex;
            for (std::uint32_t k = row * PER_ROW; k < at.size && k < (row + 1) * PER_ROW; ++k) {
                char buf[4];
                std::snprintf(buf, sizeof buf, "%s%02X", hex.empty() ? "" : " ", bytes[offset + k]);
                hex += buf;
            }
            if (row + 1 == ROWS && at.size > ROWS * PER_ROW) hex += " ...";
            // A full row is 16 digits and 7 spaces, 23 characters, and " ..." brings it to 27;
            // padding to that width lines up the source column.
            hex.resize(std::max<std::size_t>(hex.size(), 27), ' ');
            std::string line = hex8(at.addr + row * PER_ROW) + "  " + hex;
            if (row == 0) line += "  " + where + "  " + text;
            line.erase(line.find_last_not_of(' ') + 1);
            out += line + "\n";
        }
    });
    return out;
}

std::string format_diag(const Source& source, const Diag& d) {
    const char* const kind = d.warning ? "warning: " : "error: ";
    if (source.origins.empty()) return kind + printable(d.text);
    const SourceLine& at =
        source.origins[std::size_t(std::clamp(d.line, 1, int(source.origins.size())) - 1)];
    const std::string file = printable(at.file);
    if (d.line == 0) return file + ": " + kind + printable(d.text);
    std::string text = file + ":" + std::to_string(at.line) + ":" + std::to_string(d.col) + ": " +
                       kind + printable(d.text);
    std::string line = at.text;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") == std::string::npos) return text;
    // The caret stands under the column as the line is shown: its tabs copied, an escaped byte
    // four columns wide, a UTF-8 character one.
    const std::string before = line.substr(0, std::min(line.size(), std::size_t(d.col - 1)));
    std::string caret;
    std::size_t run = 0;
    // The extra step at i == before.size() flushes the last run. For a tab followed by "abc" and
    // column 4, before holds the tab and "ab": an empty run, the tab, then two spaces, so the
    // caret lands under the c.
    for (std::size_t i = 0; i <= before.size(); ++i) {
        if (i < before.size() && before[i] != '\t') continue;
        caret.append(printable_width(std::string_view(before).substr(run, i - run)), ' ');
        if (i < before.size()) caret += '\t';
        run = i + 1;
    }
    return text + "\n    " + printable(line) + "\n    " + caret + "^";
}

}  // namespace virari::tools::assembly
