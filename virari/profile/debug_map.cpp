/*
 * Reads the text map into ordered tables and answers lookups between addresses, labels and source
 * lines. read_map fills a DebugMap record by record and leaves it empty at the first bad one. The
 * lookups by address take the nearest entry at or below it, and label_range sets the bounds that
 * line_at and symbol work within. Source text is read from disk on each request.
 */
#include "virari/profile/debug_map.h"

#include <fstream>
#include <sstream>

namespace virari {

namespace {

// Eight digits at most, so the shift never drops a bit; "1F" gives 1 << 4 | 15 = 31. `out` is
// written only on success.
bool parse_address(const std::string& text, std::uint32_t& out) {
    if (text.empty() || text.size() > 8) return false;
    std::uint32_t v = 0;
    for (char c : text) {
        const int d = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                             : -1;
        if (d < 0) return false;
        v = v << 4 | std::uint32_t(d);
    }
    out = v;
    return true;
}

// Nine digits at most keep the value, up to 999999999, within a 32-bit int. Signs are refused.
bool parse_count(const std::string& text, int& out) {
    if (text.empty() || text.size() > 9) return false;
    int v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    out = v;
    return true;
}

std::string folder_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

}  // namespace

// If the file cannot be opened, `out` keeps what it held; the reset comes after that check.
std::string read_map(const std::string& path, DebugMap& out) {
    std::ifstream in(path);
    if (!in) return "cannot open " + path;
    out = DebugMap{};
    out.folder = folder_of(path);
    std::string text;
    int number = 0;
    const auto bad = [&](const std::string& why) {
        out = DebugMap{};
        return path + ":" + std::to_string(number) + ": " + why;
    };
    while (std::getline(in, text)) {
        ++number;
        if (number == 1) {
            if (text != "virari-map 1") return bad("not a virari-asm map");
            continue;
        }
        if (text.empty() || text[0] == '#') continue;
        std::istringstream fields(text);
        std::string kind, a, b, c, extra;
        fields >> kind >> a >> b;
        std::uint32_t addr = 0;
        if (kind == "file") {
            int n = 0;
            std::getline(fields >> std::ws, c);
            // The path is the rest of the line: it may hold spaces.
            const std::string file = c.empty() ? b : b + " " + c;
            // Files must be numbered in order. files[0] is taken from the start, so the first
            // record must be number 1, and each path lands at its own index.
            if (!parse_count(a, n) || n != int(out.files.size()) || b.empty())
                return bad("bad file record");
            out.files.push_back(file);
        } else if (kind == "label") {
            if (!parse_address(a, addr) || b.empty() || (fields >> extra))
                return bad("bad label record");
            // emplace keeps the first entry: a second label at one address is reachable by name
            // but does not replace the first in `labels`.
            out.labels.emplace(addr, b);
            out.by_name.emplace(b, addr);
        } else if (kind == "line") {
            int file = 0, line = 0;
            fields >> c;
            if (!parse_address(a, addr) || !parse_count(b, file) || !parse_count(c, line) ||
                file < 1 || file >= int(out.files.size()) || (fields >> extra))
                return bad("bad line record");
            out.lines.emplace(addr, SourceLine{file, line});
        } else {
            return bad("unknown record '" + kind + "'");
        }
    }
    return "";
}

SourceLine DebugMap::line_at(std::uint32_t addr) const {
    // The first statement above `addr`, so the one before it is at or below. With statements at
    // 0x1000 and 0x1008, address 0x1004 gets the first, unless a label at 0x1004 cuts it off.
    auto it = lines.upper_bound(addr);
    if (it == lines.begin()) return {};
    --it;
    std::uint32_t start = 0, end = 0;
    // Only as far as the label the address lies under, so that data after code has no line.
    if (label_range(addr, start, end) && it->first < start) return {};
    return it->second;
}

bool DebugMap::address_of(const std::string& file, int line, std::uint32_t& addr) const {
    for (const auto& [a, s] : lines) {
        if (s.line != line) continue;
        const std::string& f = files[std::size_t(s.file)];
        // A shorter path matches whole trailing elements only: "main.asm" finds "src/main.asm" but
        // not "domain.asm".
        const bool same = f == file || (f.size() > file.size() &&
                                        f.compare(f.size() - file.size(), file.size(), file) == 0 &&
                                        f[f.size() - file.size() - 1] == '/');
        if (same) {
            addr = a;
            return true;
        }
    }
    return false;
}

// `end` is set even when no label lies at or below `addr`; `start` is then left alone. Above the
// last label the range ends at 0xFFFFFFFF.
bool DebugMap::label_range(std::uint32_t addr, std::uint32_t& start, std::uint32_t& end) const {
    auto it = labels.upper_bound(addr);
    end = it == labels.end() ? 0xFFFFFFFFu : it->first;
    if (it == labels.begin()) return false;
    start = std::prev(it)->first;
    return true;
}

std::string DebugMap::symbol(std::uint32_t addr) const {
    std::uint32_t start = 0, end = 0;
    if (!label_range(addr, start, end)) return "";
    const std::string& name = labels.at(start);
    // The offset is decimal: 0x100C under "loop" at 0x1000 reads "loop+12".
    return addr == start ? name : name + "+" + std::to_string(addr - start);
}

std::string DebugMap::where(const SourceLine& s) const {
    if (s.file <= 0 || s.file >= int(files.size())) return "";
    return files[std::size_t(s.file)] + ":" + std::to_string(s.line);
}

std::string DebugMap::source_text(const SourceLine& s) const {
    if (s.file <= 0 || s.file >= int(files.size())) return "";
    const std::string& name = files[std::size_t(s.file)];
    std::ifstream in(name);
    if (!in && name[0] != '/') in.open(folder + name);
    std::string text;
    // Stops with line s.line in `text`. If the file ends sooner, the failed getline makes the
    // result "", while a last line without a newline still counts.
    for (int n = 0; n < s.line && std::getline(in, text);) ++n;
    return in ? text : "";
}

}  // namespace virari
