#include "tools/asm/output.h"

#include <algorithm>

#include "virari/loader/zre.h"

namespace virari::tools::assembly {

std::vector<std::uint8_t> zre_image(const Program& prog, const Layout& layout) {
    auto field = [&](Field f, std::int64_t fallback) {
        return std::uint32_t(layout.field_set[int(f)] ? layout.fields[int(f)] : fallback);
    };
    std::int64_t entry = GUEST_BASE;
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
    for (std::uint32_t word : header)
        for (int k = 0; k < 4; ++k) bytes.push_back(std::uint8_t(word >> (8 * k)));
    bytes[4] = std::uint8_t(field(Field::Target, target));
    const std::uint32_t pad = field(Field::Pad, 0);
    bytes[5] = std::uint8_t(pad), bytes[6] = std::uint8_t(pad >> 8);
    bytes[7] = std::uint8_t(pad >> 16);
    for (const auto& part : layout.sections) bytes.insert(bytes.end(), part.begin(), part.end());
    return bytes;
}

std::string format_diag(const Source& source, const Diag& d) {
    if (source.origins.empty()) return "error: " + d.text;
    const SourceLine& at =
        source.origins[std::size_t(std::clamp(d.line, 1, int(source.origins.size())) - 1)];
    if (d.line == 0) return at.file + (d.warning ? ": warning: " : ": error: ") + d.text;
    std::string text = at.file + ":" + std::to_string(at.line) + ":" + std::to_string(d.col) +
                       (d.warning ? ": warning: " : ": error: ") + d.text;
    std::string line = at.text;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") == std::string::npos) return text;
    // The caret's indentation copies the line's tabs so that it stands under the column.
    std::string caret;
    for (int i = 0; i + 1 < d.col && std::size_t(i) < line.size(); ++i)
        caret += line[std::size_t(i)] == '\t' ? '\t' : ' ';
    return text + "\n    " + line + "\n    " + caret + "^";
}

}  // namespace virari::tools::assembly
