// callgrind's format, as callgrind_annotate and KCachegrind read it: one block per function
// (ob= its program, fl= its file, fn= its name), a cost line per instruction address
// ("0xADDRESS LINE Ir [Cycles]", positions "instr line"), then a calls= record per call site
// and callee with the callee's inclusive cost.  The frames of the call tree are added up by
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

struct CallKey {
    std::uint32_t site;
    FunctionKey callee;
    bool operator<(const CallKey& o) const {
        return std::tie(site, callee) < std::tie(o.site, o.callee);
    }
};

struct CallCost {
    std::uint64_t count = 0;
    Cost inclusive;
};

struct FunctionCosts {
    std::string name;
    std::map<std::uint32_t, Cost> self;
    std::map<CallKey, CallCost> calls;
};

void add_call(FunctionCosts& caller, std::uint32_t site, const Frame& callee,
              const Cost& inclusive) {
    CallCost& c = caller.calls[CallKey{site, {callee.program, callee.function}}];
    c.count += callee.entered;
    add(c.inclusive, inclusive);
}

std::map<FunctionKey, FunctionCosts> by_function(const Profile& p) {
    const std::vector<Cost> inclusive = inclusive_costs(p);
    std::map<FunctionKey, FunctionCosts> functions;
    for (const Frame& f : p.frames) {
        if (f.is_program) continue;
        FunctionCosts& costs = functions[{f.program, f.function}];
        if (costs.name.empty()) costs.name = frame_name(p, f);
        for (const auto& [addr, c] : f.self) add(costs.self[addr], c);
        for (const auto& [key, index] : f.children) {
            const Frame& child = p.frames[index];
            if (!child.is_program) {
                add_call(costs, child.call_site, child, inclusive[index]);
                continue;
            }
            for (const auto& [entry_key, entry] : child.children)
                add_call(costs, child.call_site, p.frames[entry], inclusive[entry]);
        }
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
    void function(const FunctionKey& key, const FunctionCosts& f,
                  const std::map<FunctionKey, FunctionCosts>& all) {
        const auto [program, first] = key;
        out += "\nob=" + p.programs[program].path + '\n';
        std::string file = file_of(program, first);
        out += "fl=" + file + "\nfn=" + f.name + '\n';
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
            out += "cfn=" + all.at(call.callee).name + '\n';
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
    for (const auto& [key, f] : functions) w.function(key, f, functions);
    w.out += "\ntotals:";
    w.costs(total_cost(p));
    std::ofstream file(path, std::ios::binary);
    file << w.out;
    return file.flush() ? "" : "cannot write " + path;
}

}  // namespace virari::profile
