// callgrind's format, as callgrind_annotate and KCachegrind read it: one block per function
// (ob= its program, fl= its file, fn= its name), a cost line per instruction address
// ("0xADDRESS LINE Ir [Cycles]", positions "instr line"), then a calls= record per call site
// and callee with the calls' inclusive cost.  The frames of the call tree are added up by
// function here; a child program's frame is left out, its entry being called from the SYS
// that spawned it.
#include <cstdio>
#include <fstream>
#include <map>
#include <tuple>

#include "virari/profile/writers.h"

namespace virari::profile {

namespace {

using FunctionKey = std::pair<std::uint32_t, std::uint32_t>;  // program, first address

struct CallSite {
    std::uint32_t site;
    FunctionKey callee;
    bool operator<(const CallSite& o) const {
        return std::tie(site, callee) < std::tie(o.site, o.callee);
    }
};

struct FunctionCosts {
    std::map<std::uint32_t, Cost> self;
    std::map<CallSite, CallCost> calls;
};

std::map<FunctionKey, FunctionCosts> by_function(const Profile& p) {
    std::map<FunctionKey, FunctionCosts> functions;
    for (const CostTable::Slot& s : p.costs.slots) {
        if (s.key == CostTable::EMPTY_KEY) continue;
        const Frame& f = p.frames[s.key >> 32];
        add(functions[{f.program, f.function}].self[std::uint32_t(s.key)], s.cost);
    }
    for (const auto& [key, cost] : p.calls) {
        FunctionCosts& caller = functions[{key.caller_program, key.caller}];
        caller.calls[CallSite{key.site, {key.callee_program, key.callee}}] = cost;
        functions[{key.callee_program, key.callee}];  // a callee that faulted at once has a block
    }
    return functions;
}

struct Writer {
    const Profile& p;
    bool cycles;
    std::string out;

    const std::string& file_of(std::uint32_t program, std::uint32_t addr) const {
        static const std::string unknown = "???";
        const DebugMap& map = p.programs[program].map;
        const SourceLine s = map.line_at(addr);
        return s.file > 0 ? map.files[std::size_t(s.file)] : unknown;
    }
    int line_of(std::uint32_t program, std::uint32_t addr) const {
        return p.programs[program].map.line_at(addr).line;
    }
    void position(std::uint32_t program, std::uint32_t addr) {
        char text[32];
        std::snprintf(text, sizeof text, "0x%08X %d", unsigned(addr), line_of(program, addr));
        out += text;
    }
    void costs(const Cost& c) {
        out += ' ' + std::to_string(c.instructions);
        if (cycles) out += ' ' + std::to_string(c.cycles);
        out += '\n';
    }
    void function(const FunctionKey& key, const FunctionCosts& f) {
        const auto [program, first] = key;
        out += "\nob=" + p.programs[program].path + '\n';
        std::string file = file_of(program, first);
        out += "fl=" + file + "\nfn=" + function_name(p, program, first) + '\n';
        for (const auto& [addr, c] : f.self) {
            const std::string& here = file_of(program, addr);
            if (here != file) out += "fi=" + (file = here) + '\n';
            position(program, addr);
            costs(c);
        }
        for (const auto& [call, c] : f.calls) {
            const std::string& site_file = file_of(program, call.site);
            if (site_file != file) out += "fi=" + (file = site_file) + '\n';
            const auto [callee_program, callee_first] = call.callee;
            if (callee_program != program) out += "cob=" + p.programs[callee_program].path + '\n';
            out += "cfi=" + file_of(callee_program, callee_first) + '\n';
            out += "cfn=" + function_name(p, callee_program, callee_first) + '\n';
            out += "calls=" + std::to_string(c.count) + ' ';
            position(callee_program, callee_first);
            out += '\n';
            position(program, call.site);
            costs(c.inclusive);
        }
    }
};

}  // namespace

std::string write_callgrind(const Profile& p, const std::string& path) {
    bool cycles = false;
    for (const Program& program : p.programs) cycles |= program.target == TARGET_ZR32;
    Writer w{p, cycles, {}};
    w.out = "# callgrind format\nversion: 1\ncreator: virari\n";
    w.out += "cmd: " + (p.programs.empty() ? std::string() : p.programs[0].path) + '\n';
    w.out += "positions: instr line\n";
    w.out += cycles ? "events: Ir Cycles\n" : "events: Ir\n";
    const std::map<FunctionKey, FunctionCosts> functions = by_function(p);
    for (const auto& [key, f] : functions) w.function(key, f);
    w.out += "\ntotals:";
    w.costs(p.total);
    std::ofstream file(path, std::ios::binary);
    file << w.out;
    return file.flush() ? "" : "cannot write " + path;
}

}  // namespace virari::profile
