// The lcov tracefile of --coverage, and the choice of a profile's format by its file name.
//
// A line's count is how many times its statement's first instruction ran (the most of its
// statements, should a line hold several); only statements in the code the file loaded count
// as lines, so data never shows as code not run.  A function is the program's entry or a call
// target, the same as in the profile: those reached during the run, and those named by a call
// whose target is written in the instruction itself, reached or not.
#include <cstdio>
#include <fstream>
#include <map>
#include <set>

#include "virari/isa/vm32_isa.h"
#include "virari/isa/zr32_isa.h"
#include "virari/profile/writers.h"

namespace virari::profile {

namespace {

struct ProgramCounts {
    std::map<std::uint32_t, std::uint64_t> runs;     // by instruction address
    std::map<std::uint32_t, std::uint64_t> entered;  // by function first address
};

std::vector<ProgramCounts> counts_by_program(const Profile& p) {
    std::vector<ProgramCounts> counts(p.programs.size());
    for (const Frame& f : p.frames)
        if (!f.is_program) counts[f.program].entered[f.function] += f.entered;
    for (const CostTable::Slot& s : p.costs.slots) {
        if (s.key == CostTable::EMPTY_KEY) continue;
        const Frame& f = p.frames[s.key >> 32];
        counts[f.program].runs[std::uint32_t(s.key)] += s.cost.instructions;
    }
    for (std::size_t i = 0; i < p.programs.size(); ++i)
        for (std::uint32_t target : p.programs[i].call_targets) counts[i].entered[target] += 0;
    return counts;
}

// The source path as genhtml will find it: as the map names it when that can be opened from
// here, else beside the map (where relative names began).
std::string source_path(const DebugMap& map, const std::string& name) {
    if (name.empty() || name[0] == '/' || std::ifstream(name)) return name;
    const std::string beside = map.folder + name;
    return std::ifstream(beside) ? beside : name;
}

void write_file_record(std::string& out, const Profile& p, std::size_t program, int file,
                       const ProgramCounts& counts) {
    const Program& prog = p.programs[program];
    const DebugMap& map = prog.map;
    out += "TN:\nSF:" + source_path(map, map.files[std::size_t(file)]) + '\n';
    int found = 0, hit = 0;
    for (const auto& [first, times] : counts.entered) {
        const SourceLine s = map.line_at(first);
        if (s.file != file) continue;
        const std::string name = function_name(p, std::uint32_t(program), first);
        out += "FN:" + std::to_string(s.line) + ',' + name + '\n';
        out += "FNDA:" + std::to_string(times) + ',' + name + '\n';
        found += 1;
        hit += times != 0;
    }
    out += "FNF:" + std::to_string(found) + "\nFNH:" + std::to_string(hit) + '\n';
    std::map<int, std::uint64_t> lines;
    for (const auto& [addr, s] : map.lines) {
        if (s.file != file || addr < GUEST_BASE || addr >= prog.code_end) continue;
        const auto ran = counts.runs.find(addr);
        const std::uint64_t times = ran == counts.runs.end() ? 0 : ran->second;
        std::uint64_t& line = lines[s.line];
        line = std::max(line, times);
    }
    for (const auto& [line, times] : lines)
        out += "DA:" + std::to_string(line) + ',' + std::to_string(times) + '\n';
    hit = 0;
    for (const auto& [line, times] : lines) hit += times != 0;
    out += "LF:" + std::to_string(lines.size()) + "\nLH:" + std::to_string(hit) + '\n';
    out += "end_of_record\n";
}

}  // namespace

std::string write_lcov(const Profile& p, const std::string& path) {
    const std::vector<ProgramCounts> counts = counts_by_program(p);
    std::string out;
    for (std::size_t i = 0; i < p.programs.size(); ++i) {
        const DebugMap& map = p.programs[i].map;
        // Coverage is of source lines: without a map there is nothing to say, and genhtml
        // would only report an empty file.
        if (map.files.size() <= 1)
            std::fprintf(stderr, "virari: no map for %s (virari-asm -g): no coverage of it\n",
                         p.programs[i].path.c_str());
        for (std::size_t file = 1; file < map.files.size(); ++file)
            write_file_record(out, p, i, int(file), counts[i]);
    }
    std::ofstream file(path, std::ios::binary);
    file << out;
    return file.flush() ? "" : "cannot write " + path;
}

std::string write_profile(const Profile& p, const std::string& path, Event event) {
    const auto ends_with = [&](const char* ext) {
        const std::string e = ext;
        return path.size() >= e.size() && path.compare(path.size() - e.size(), e.size(), e) == 0;
    };
    if (ends_with(".folded")) return write_folded(p, path, event);
    if (ends_with(".svg")) return write_flame_graph(p, path, event);
    return write_callgrind(p, path);
}

// The targets of the calls whose target the instruction holds: a ZR-32 CALL from r0 with no
// index register (short or long form), a TUQ-VM32 CALL k.  Read from each statement the map
// places in the code, so that a function no run reached still shows in the coverage.
void find_call_targets(Program& program, const Machine& m) {
    for (const auto& [addr, line] : program.map.lines) {
        if (addr < GUEST_BASE || addr >= program.code_end) continue;
        if (m.target == TARGET_ZR32) {
            if (!guest_ok(m, addr, 4)) continue;
            const std::uint32_t w = load_u32(m.mem + addr);
            if (isa::zr32_opcode(w) != isa::ZR32_CALL || isa::zr32_rs1(w) != 0 ||
                isa::zr32_rs2(w) != 0)
                continue;
            if (!isa::zr32_long(w))
                program.call_targets.push_back(isa::zr32_imm13(w));
            else if (guest_ok(m, addr + 4, 4))
                program.call_targets.push_back(load_u32(m.mem + addr + 4));
        } else if (guest_ok(m, addr, 5) && m.mem[addr] == isa::VM32_CALL) {
            program.call_targets.push_back(load_u32(m.mem + addr + 1));
        }
    }
}

}  // namespace virari::profile
