/*
 * Builds the profile while the guest runs: a tree of frames, a stack of the live ones, call
 * records and a hashed table of costs. enter_run opens a run and leave_run closes it, and the
 * calls and returns between them move p.top, the frame that costs are charged to. Frames are
 * referred to by index, since their vector grows, while call records are held by pointer into a
 * map. The functions at the end read the finished profile for the writers.
 */
#include "virari/profile/collector.h"

#include <cstdio>

namespace virari::profile {

Profile* active = nullptr;

namespace {

// The mask is the slot count less one, and the count stays a power of two: 1024 at first, then
// doubled by grow. With 1024 slots the mask 1023 keeps bits 40 to 49 of the product.
std::size_t slot_of(std::uint64_t key, std::size_t mask) {
    // Fibonacci hashing: the product's top bits mix frame and address alike (it wraps).
    return std::size_t((key * 0x9E3779B97F4A7C15ull) >> 40) & mask;
}

void grow(CostTable& t) {
    // These entries point into the slots, whose storage is freed when this function ends.
    for (CostTable::Recent& r : t.recent) r = CostTable::Recent{CostTable::EMPTY_KEY, nullptr};
    std::vector<CostTable::Slot> old(t.slots.size() * 2, {CostTable::EMPTY_KEY, {}});
    // Until this swap `old` is the doubled, empty table; after it, `old` holds the filled slots to
    // be placed again.
    old.swap(t.slots);
    const std::size_t mask = t.slots.size() - 1;
    for (const CostTable::Slot& s : old) {
        if (s.key == CostTable::EMPTY_KEY) continue;
        std::size_t i = slot_of(s.key, mask);
        while (t.slots[i].key != CostTable::EMPTY_KEY) i = (i + 1) & mask;
        t.slots[i] = s;
    }
}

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
    // Needs the map read just above, as it walks the map's lines, and the program's code still in
    // the machine's memory.
    find_call_targets(program, m);
    p.programs.push_back(std::move(program));
    return std::uint32_t(p.programs.size() - 1);
}

// The frame under `parent` (NO_FRAME: the root) for `function` of `program`, made on first use.
std::uint32_t child_frame(Profile& p, std::uint32_t parent, std::uint32_t program,
                          std::uint32_t function, bool is_program) {
    // Bit 63 keeps program frames apart from functions: function 0x1000 of program 1 has key
    // 0x0000000100001000, the frame of program 1 itself 0x8000000100000001.
    const std::uint64_t key =
        (is_program ? std::uint64_t{1} << 63 : 0) | std::uint64_t{program} << 32 | function;
    if (parent != NO_FRAME) {
        for (const auto& [k, index] : p.frames[parent].children)
            if (k == key) return index;
    }
    const std::uint32_t index = std::uint32_t(p.frames.size());
    Frame f;
    f.parent = parent;
    f.program = program;
    f.function = function;
    f.is_program = is_program;
    // An id already given is kept. A new one is the count so far, so live_frames must grow by one
    // entry with it.
    const auto id = p.function_ids.emplace(
        (is_program ? std::uint64_t{1} << 63 : 0) | std::uint64_t{program} << 32 | function,
        std::uint32_t(p.function_ids.size()));
    f.function_id = id.first->second;
    if (id.second) p.live_frames.push_back(0);
    p.frames.push_back(f);
    p.links.emplace_back();
    // The parent is looked up again by index because the push_back above may have moved the
    // frames.
    if (parent != NO_FRAME) p.frames[parent].children.emplace_back(key, index);
    return index;
}

// The call record of the top frame's function calling `callee` of `callee_program` at `site`.
CallCost* call_record(Profile& p, std::uint32_t site, std::uint32_t callee_program,
                      std::uint32_t callee) {
    // A program frame calls nothing itself: the call is its parent's, made by the SYS.
    std::uint32_t caller = p.top;
    while (p.frames[caller].is_program) caller = p.frames[caller].parent;
    const Frame& f = p.frames[caller];
    // A new record starts at zero. Map nodes do not move, so live frames and links may keep this
    // pointer while records are added.
    return &p.calls[CallKey{f.program, f.function, site, callee_program, callee}];
}

}  // namespace

// The reference holds until the table next grows.
Cost& cost_at(CostTable& t, std::uint32_t frame, std::uint32_t addr) {
    const std::uint64_t key = std::uint64_t{frame} << 32 | addr;
    std::size_t mask = t.slots.size() - 1;
    std::size_t i = slot_of(key, mask);
    for (;;) {
        CostTable::Slot& s = t.slots[i];
        if (s.key == key) return s.cost;
        if (s.key == CostTable::EMPTY_KEY) break;
        i = (i + 1) & mask;
    }
    // With 1024 slots the 513th key doubles the table, as 513 * 2 exceeds 1024. The slot found
    // above then means nothing, and the key is probed for afresh.
    if ((t.used + 1) * 2 > t.slots.size()) {  // at most half full: probes stay short
        grow(t);
        mask = t.slots.size() - 1;
        i = slot_of(key, mask);
        while (t.slots[i].key != CostTable::EMPTY_KEY) i = (i + 1) & mask;
    }
    t.used += 1;
    t.slots[i].key = key;
    return t.slots[i].cost;
}

void enter_run(Profile& p, const Machine& m) {
    const std::uint32_t program = program_index(p, m);
    std::uint32_t parent = NO_FRAME;
    CallCost* made_by = nullptr;
    if (!p.stack.empty()) {
        // Taken before the pushes below, because call_record finds the caller from p.top.
        made_by = call_record(p, p.current_pc, program, m.pc);
        parent = child_frame(p, p.top, program, program, true);
        push(p, parent, nullptr);
    }
    // The base is the entry frame's index. A spawn at depth 3 puts the program frame at 3 and the
    // entry at 4, so base is 4, and leave_run cuts the stack back to 3.
    p.run_bases.push_back(p.stack.size());
    push(p, child_frame(p, parent, program, m.pc, false), made_by);
}

void leave_run(Profile& p) {
    std::size_t base = p.run_bases.back();
    p.run_bases.pop_back();
    if (!p.run_bases.empty()) base -= 1;  // the child's program frame goes too
    while (p.stack.size() > base) pop(p);
    if (p.run_bases.empty()) {
        for (std::vector<Profile::CallLink>& links : p.links) {
            for (Profile::CallLink& link : links) {
                // The first call through a link was counted by push, later ones only in
                // link.pushes: five calls are 1 + 4. Zeroing pushes keeps them from being added
                // twice.
                p.frames[link.callee].entered += link.pushes;
                link.record->count += link.pushes;
                link.pushes = 0;
            }
        }
    }
    // The spawning system call goes on in its caller's run.
}

void call_first_time(Profile& p, std::uint32_t site, std::uint32_t target) {
    const std::uint32_t caller = p.top;
    const std::uint32_t program = p.frames[caller].program;
    CallCost* made_by = call_record(p, site, program, target);
    const std::uint32_t callee = child_frame(p, caller, program, target, false);
    // Comes after child_frame, which may lengthen and move p.links. Pushes start at 0 because the
    // push below counts this call itself.
    p.links[caller].push_back(
        Profile::CallLink{site, target, callee, p.frames[callee].function_id, made_by, 0});
    push(p, callee, made_by);
}

std::vector<Cost> self_costs(const Profile& p) {
    std::vector<Cost> self(p.frames.size());
    for (const CostTable::Slot& s : p.costs.slots)
        if (s.key != CostTable::EMPTY_KEY) add(self[s.key >> 32], s.cost);
    // Unsigned sums wrap, so an adjustment can take away: 12 plus 2^64 - 5 gives 7.
    for (std::size_t i = 0; i < p.self_adjust.size(); ++i) add(self[i], p.self_adjust[i]);
    return self;
}

std::string function_name(const Profile& p, std::uint32_t program, std::uint32_t function) {
    const std::string label = p.programs[program].map.symbol(function);
    if (!label.empty()) return label;
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", unsigned(function));
    return text;
}

std::string frame_name(const Profile& p, const Frame& f) {
    return f.is_program ? p.programs[f.program].path : function_name(p, f.program, f.function);
}

std::string with_extension(const std::string& path, const char* ext) {
    const std::size_t slash = path.find_last_of("/\\");
    const std::size_t dot = path.rfind('.');
    // A dot in a folder's name is no extension: "a.b/prog" becomes "a.b/prog.map", and
    // "dir/prog.bin" becomes "dir/prog.map".
    const bool has_ext = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    return (has_ext ? path.substr(0, dot) : path) + ext;
}

}  // namespace virari::profile
