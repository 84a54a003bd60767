#include "virari/profile/collector.h"

#include <cstdio>

namespace virari::profile {

Profile* active = nullptr;

namespace {

std::uint32_t program_index(Profile& p, const Machine& m) {
    for (std::uint32_t i = 0; i < p.programs.size(); ++i)
        if (p.programs[i].path == m.name) return i;
    Program program;
    program.path = m.name;
    program.target = m.target;
    program.code_end = m.code_end;
    // A map that cannot be read leaves the names as addresses: the profile is still whole.
    const std::string map_path = with_extension(program.path, ".map");
    if (!read_map(map_path, program.map).empty()) program.map = DebugMap{};
    find_call_targets(program, m);
    p.programs.push_back(std::move(program));
    return std::uint32_t(p.programs.size() - 1);
}

// The frame under `parent` (NO_FRAME: a root) for `key`, made on first use.
std::uint32_t child_frame(Profile& p, std::uint32_t parent, std::uint64_t key,
                          const Frame& prototype) {
    if (parent != NO_FRAME) {
        for (const auto& [k, index] : p.frames[parent].children)
            if (k == key) return index;
    } else {
        for (std::uint32_t i = 0; i < p.frames.size(); ++i) {
            const Frame& f = p.frames[i];
            if (f.parent == NO_FRAME && f.program == prototype.program &&
                f.function == prototype.function)
                return i;
        }
    }
    const std::uint32_t index = std::uint32_t(p.frames.size());
    p.frames.push_back(prototype);
    p.frames.back().parent = parent;
    if (parent != NO_FRAME) p.frames[parent].children.emplace_back(key, index);
    return index;
}

void push(Profile& p, std::uint32_t frame) {
    p.frames[frame].entered += 1;
    p.stack.push_back(frame);
    p.top = &p.frames[frame];
}

std::uint64_t call_key(std::uint32_t site, std::uint32_t target) {
    return std::uint64_t{site} << 32 | target;
}

}  // namespace

void enter_run(Profile& p, const Machine& m) {
    const std::uint32_t program = program_index(p, m);
    std::uint32_t parent = p.stack.empty() ? NO_FRAME : p.stack.back();
    if (parent != NO_FRAME) {
        Frame named;
        named.program = program;
        named.call_site = p.current_pc;
        named.is_program = true;
        parent = child_frame(p, parent, call_key(p.current_pc, program), named);
        push(p, parent);
    }
    p.run_bases.push_back(p.stack.size());
    Frame entry;
    entry.program = program;
    entry.function = m.pc;
    entry.call_site = p.current_pc;
    push(p, child_frame(p, parent, call_key(p.current_pc, m.pc), entry));
}

void leave_run(Profile& p) {
    std::size_t base = p.run_bases.back();
    p.run_bases.pop_back();
    if (!p.run_bases.empty()) base -= 1;  // the child's program frame goes too
    p.stack.resize(base);
    p.top = p.stack.empty() ? nullptr : &p.frames[p.stack.back()];
    // The spawning system call goes on in its caller's run.
}

void call(Profile& p, std::uint32_t site, std::uint32_t target) {
    Frame callee;
    callee.program = p.top->program;
    callee.function = target;
    callee.call_site = site;
    push(p, child_frame(p, p.stack.back(), call_key(site, target), callee));
}

void return_from(Profile& p) {
    if (p.stack.size() <= p.run_bases.back()) return;
    p.stack.pop_back();
    p.top = &p.frames[p.stack.back()];
}

std::vector<Cost> inclusive_costs(const Profile& p) {
    // Children are always made after their parents: one pass from the last frame back adds
    // each frame's whole cost into its parent's.
    std::vector<Cost> whole(p.frames.size());
    for (std::size_t i = p.frames.size(); i-- > 0;) {
        for (const auto& [addr, c] : p.frames[i].self) add(whole[i], c);
        const std::uint32_t parent = p.frames[i].parent;
        if (parent != NO_FRAME) add(whole[parent], whole[i]);
    }
    return whole;
}

Cost total_cost(const Profile& p) {
    Cost sum;
    for (const Frame& f : p.frames)
        for (const auto& [addr, c] : f.self) add(sum, c);
    return sum;
}

std::string frame_name(const Profile& p, const Frame& f) {
    const Program& program = p.programs[f.program];
    if (f.is_program) return program.path;
    const std::string label = program.map.symbol(f.function);
    if (!label.empty()) return label;
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", unsigned(f.function));
    return text;
}

std::string with_extension(const std::string& path, const char* ext) {
    const std::size_t slash = path.find_last_of("/\\");
    const std::size_t dot = path.rfind('.');
    const bool has_ext = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    return (has_ext ? path.substr(0, dot) : path) + ext;
}

}  // namespace virari::profile
