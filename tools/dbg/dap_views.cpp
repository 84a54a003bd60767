// The debug adapter's views of a stopped guest (frames, variables, memory, disassembly) and the
// breakpoint requests, which turn the client's places into guest addresses.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "tools/dbg/dap_adapter.h"
#include "tools/dis/disassembler.h"
#include "virari/isa/vm32_isa.h"
#include "virari/isa/zr32_isa.h"
#include "virari/sys/guest_mem.h"

namespace virari::dbg {

namespace {

using u32 = std::uint32_t;

// Caps the walk in frames_of, whose loop tests the size before it reads another link, so a long or
// damaged chain of frame pointers yields at most 64 frames.
constexpr int MAX_FRAMES = 64;
// At most 128 bytes of locals are listed for a frame. A larger frame shows the words nearest its
// frame pointer, since variables_of counts down from there.
constexpr u32 MAX_FRAME_WORDS = 32;
constexpr u32 STACK_WORDS = 16;
// The refusal in read_memory spells this number out as 1048576, and the one in disassemble spells
// MAX_INSTRUCTIONS out as 4096, so text and constant have to change together.
constexpr std::int64_t MAX_READ = 1 << 20;
constexpr std::int64_t MAX_INSTRUCTIONS = 4096;
constexpr int LINES_SEARCHED = 32;  // a breakpoint on a line without code moves this far down

struct Frame {
    u32 pc, fp, low;  // low: the lowest address of its words (the stack pointer for frame 0)
};

bool zr32(const Machine& m) {
    return m.target == TARGET_ZR32;
}

// The frames from the machines' shared layout: the return address above the saved frame
// pointer, or at the stack pointer before ENTER has run.
std::vector<Frame> frames_of(const Machine& m) {
    // ZR32 keeps its stack and frame pointers in r13 and r12, while the other target has fields of
    // its own for them. From here on the walk is the same for both.
    const u32 sp = zr32(m) ? m.regs[13] : m.sp;
    u32 fp = zr32(m) ? m.regs[12] : m.fp;
    // Frame 0 is the running function, so the list is never empty and stack_trace can touch
    // frames[0] without a test.
    std::vector<Frame> frames{{m.pc, fp, sp}};
    // On an ENTER the function has not saved the frame pointer yet: fp still belongs to the caller
    // and the return address lies at sp. The caller is therefore added by hand with that same fp,
    // and the loop below goes on from it to the caller's own caller. Without this step the direct
    // caller would be left out of the trace.
    if (enter_at(m, m.pc) && guest_ok(m, sp, 4))
        frames.push_back({load_u32(m.mem + sp), fp, sp + 4});  // no wrap: sp + 4 is in memory
    // A zero fp ends the chain. The eight bytes tested cover both words read next, the saved frame
    // pointer at fp and the return address at fp + 4.
    while (frames.size() < MAX_FRAMES && fp != 0 && guest_ok(m, fp, 8)) {
        const u32 ret = load_u32(m.mem + fp + 4), caller = load_u32(m.mem + fp);
        frames.push_back({ret, caller, fp + 8});  // no wrap: fp + 8 is in memory
        // Tested after the push, so the frame whose return address was just read is still listed
        // even when its saved pointer is 0. A link that points to itself or downwards ends the
        // walk here instead of going round until MAX_FRAMES.
        if (caller <= fp) break;                  // frames lie ever higher on a downward stack
        fp = caller;
    }
    return frames;
}

std::string value_text(u32 v) {
    char buf[32];
    // The same word unsigned in hex and signed in decimal: 0xFFFFFFFF gives "0xFFFFFFFF (-1)". The
    // longest result has 24 characters, so the buffer holds it.
    std::snprintf(buf, sizeof buf, "0x%08X (%d)", v, std::int32_t(v));
    return buf;
}

Json source_of(const DebugMap& map, int file) {
    const std::string path = source_path(map, file);
    return Json::object()
        .set("name", std::filesystem::path(path).filename().string())
        .set("path", path);
}

// Variables references: kind + 4 * frame, from 1.
enum RefKind { REGISTERS = 1, FRAME_WORDS = 2, STACK = 3 };
// The stack of frame 2 is 3 + 4 * 2 = 11, and variables_of takes it apart again as 11 % 4 = 3 and
// 11 / 4 = 2. As a kind is at least 1, no reference to a scope is 0, which the protocol keeps for
// "has no children".
int ref_of(RefKind kind, std::size_t frame) {
    return int(kind) + 4 * int(frame);
}

// One row as the client sees it. in_memory tells set_variable whether to write through addr or to
// pick a register by name, and data_breakpoint_info takes rows with in_memory set only.
struct Variable {
    std::string name;
    u32 value;
    bool in_memory;
    u32 addr;  // in_memory
};

// Lists the rows behind a reference. variables, set_variable and data_breakpoint_info all go
// through it, so a name the client was shown is found again under the same reference. A reference
// of 0 or less matches no kind and gives an empty list.
std::vector<Variable> variables_of(const Machine& m, int ref) {
    std::vector<Variable> out;
    const int kind = ref % 4;
    const std::size_t frame = std::size_t(ref / 4);
    // Registers are the machine's present ones whatever the frame number says. Values an outer
    // frame had are not worked out, and the number is not even checked on this path.
    if (kind == REGISTERS) {
        if (zr32(m)) {
            for (int i = 0; i < 16; ++i)
                out.push_back({"r" + std::to_string(i), m.regs[i], false, 0});
            out.push_back({"pc", m.pc, false, 0});
            // A Variable holds one 32-bit word, so the counters are converted to u32 and show
            // their value modulo 2^32.
            out.push_back({"cycles", u32(m.cycles), false, 0});
        } else {
            for (const auto& [name, v] : {std::pair<const char*, u32>{"pc", m.pc},
                                          {"sp", m.sp},
                                          {"fp", m.fp},
                                          {"acc", m.acc}})
                out.push_back({name, v, false, 0});
        }
        out.push_back({"icount", u32(m.icount), false, 0});
        return out;
    }
    // The frames are walked afresh for each request and nothing is kept between them. A reference
    // to a frame that no longer exists therefore gets an empty list.
    const std::vector<Frame> frames = frames_of(m);
    if (frame >= frames.size()) return out;
    if (kind == FRAME_WORDS) {
        // The frame's locals below its frame pointer, then the saved frame pointer, the return
        // address and two argument words above it.
        const Frame& f = frames[frame];
        // The comparison comes first because the subtraction is unsigned: with fp below low it
        // would wrap to a huge count. With fp 0x1010 and low 0x1000 it gives 4 words, fp-16 to
        // fp-4.
        const u32 below = f.fp > f.low ? std::min((f.fp - f.low) / 4, MAX_FRAME_WORDS) : 0;
        // Counts down so that the rows come in rising address order, and stops at 1 because k is
        // unsigned and fp+0 belongs to the next loop.
        for (u32 k = below; k >= 1; --k) {
            const u32 a = f.fp - 4 * k;  // no wrap: k * 4 <= fp - low
            if (guest_ok(m, a, 4))
                out.push_back({"fp-" + std::to_string(4 * k), load_u32(m.mem + a), true, a});
        }
        for (u32 k = 0; k < 4; ++k) {
            const u32 a = f.fp + 4 * k;  // wraps only past the end, where guest_ok says no
            if (f.fp != 0 && guest_ok(m, a, 4))
                out.push_back({"fp+" + std::to_string(4 * k), load_u32(m.mem + a), true, a});
        }
    } else if (kind == STACK && !zr32(m)) {
        for (u32 i = 0; i < STACK_WORDS; ++i) {
            const u32 a = m.sp + 4 * i;  // a wrap lands below memory, where guest_ok says no
            if (!guest_ok(m, a, 4)) break;
            out.push_back({"sp+" + std::to_string(4 * i), load_u32(m.mem + a), true, a});
        }
    }
    return out;
}

// Sends the part of the trace that startFrame and levels ask for, while totalFrames tells the full
// depth so that the client can fetch the rest later.
Reply stack_trace(Adapter& a, const Json& args) {
    const SessionView v = session_view(*a.link);
    std::vector<Frame> frames = frames_of(*v.machine);
    if (a.at_fault) frames[0].pc = v.stop.fault_pc;  // where the fault was, not past it
    const std::size_t first = std::size_t(std::max(0, args.small_or("startFrame", 0)));
    const int levels = args.small_or("levels", 0);
    // Zero or missing levels means all frames. With 10 frames, startFrame 8 and levels 20 this is
    // min(10, 28) = 10, so frames 8 and 9 are sent. A start past the end sends an empty list.
    const std::size_t last =
        levels > 0 ? std::min(frames.size(), first + std::size_t(levels)) : frames.size();
    Json list = Json::array();
    for (std::size_t i = first; i < last; ++i) {
        const u32 pc = frames[i].pc;
        const std::string symbol = v.map->symbol(pc);
        Json f = Json::object();
        // The id is the place in the whole trace plus one, not in the part sent, so it names the
        // same frame whichever page it came in. scopes subtracts the one again.
        f.set("id", int(i) + 1).set("name", symbol.empty() ? hex_address(pc) : symbol);
        f.set("instructionPointerReference", hex_address(pc));
        const SourceLine s = v.map->line_at(pc);
        f.set("line", s.file ? s.line - (a.lines_start_at1 ? 0 : 1) : 0).set("column", 1);
        if (s.file) f.set("source", source_of(*v.map, s.file));
        list.push(std::move(f));
    }
    return {
        true,
        Json::object().set("stackFrames", std::move(list)).set("totalFrames", int(frames.size())),
        ""};
}

Reply scopes(Adapter& a, const Json& args) {
    // A missing, zero or negative frameId falls back to frame 0. A number past the last frame is
    // not refused here; variables_of answers it with no frame words.
    const std::size_t frame = std::size_t(std::max(1, args.small_or("frameId", 1)) - 1);
    const Machine& m = *session_view(*a.link).machine;
    Json list = Json::array();
    auto scope = [&](const char* name, RefKind kind, const char* hint) {
        list.push(Json::object()
                      .set("name", name)
                      .set("presentationHint", hint)
                      .set("variablesReference", ref_of(kind, frame))
                      .set("expensive", false));
    };
    scope("Registers", REGISTERS, "registers");
    scope("Frame", FRAME_WORDS, "locals");
    if (!zr32(m)) scope("Stack", STACK, "locals");
    return {true, Json::object().set("scopes", std::move(list)), ""};
}

Reply variables(Adapter& a, const Json& args) {
    const Machine& m = *session_view(*a.link).machine;
    Json list = Json::array();
    for (const Variable& var : variables_of(m, args.small_or("variablesReference", 0))) {
        Json j = Json::object();
        // The 0 marks a plain word with nothing to unfold.
        j.set("name", var.name).set("value", value_text(var.value)).set("variablesReference", 0);
        if (var.in_memory) j.set("memoryReference", hex_address(var.addr));
        list.push(std::move(j));
    }
    return {true, Json::object().set("variables", std::move(list)), ""};
}

// Changes the guest's register or memory word behind a row. The new value is an expression and is
// worked out before the name is looked up, so a bad expression is the error reported even when the
// name is unknown too.
Reply set_variable(Adapter& a, const Json& args) {
    Machine& m = *session_view(*a.link).machine;
    const std::string name = args.string_or("name", "");
    u32 value = 0;
    std::string err;
    if (!session_eval(*a.link, args.string_or("value", ""), value, err)) return fail(err);
    for (const Variable& var : variables_of(m, args.small_or("variablesReference", 0))) {
        if (var.name != name) continue;
        if (var.in_memory) {
            store_u32(m.mem + var.addr, value);
            // Needed after every direct store into guest memory: code already translated from
            // these bytes would otherwise go on running as it was.
            note_guest_write(m, var.addr, 4);
        } else if (name == "pc") {
            m.pc = value;
        } else if (zr32(m) && name[0] == 'r' && name != "r0") {
            // Only names made by variables_of get this far, so on ZR32 a name that starts with r
            // is r0 to r15 and the number is a valid index. r0 is left out by the condition and
            // ends in the refusal below, as do cycles and icount.
            m.regs[std::atoi(name.c_str() + 1)] = value;
        } else if (!zr32(m) && (name == "sp" || name == "fp" || name == "acc")) {
            (name == "sp" ? m.sp : name == "fp" ? m.fp : m.acc) = value;
        } else {
            return fail(name + " cannot be set");
        }
        return {true, Json::object().set("value", value_text(value)), ""};
    }
    return fail("no variable " + name + " here");
}

Reply evaluate(Adapter& a, const Json& args) {
    u32 v = 0;
    std::string err;
    if (!session_eval(*a.link, args.string_or("expression", ""), v, err)) return fail(err);
    // The result is offered as an address as well, so that the client can open memory at the value
    // of an expression.
    return {true,
            Json::object()
                .set("result", value_text(v))
                .set("variablesReference", 0)
                .set("memoryReference", hex_address(v)),
            ""};
}

// Serves both directions: base64 indexes it by six-bit value, and unbase64 takes a character's
// position in it as the value. The order is therefore part of the format.
const char BASE64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Packs three bytes into 24 bits and writes them as four characters, with '=' for bytes that are
// not there. The single byte 0x4D makes b = 0x4D0000, so the values 19 and 16 and the text "TQ==".
// No bytes give an empty text.
std::string base64(const std::uint8_t* p, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; i += 3) {
        const u32 b = u32(p[i]) << 16 | (i + 1 < n ? u32(p[i + 1]) << 8 : 0) |
                      (i + 2 < n ? u32(p[i + 2]) : 0);
        out += BASE64[b >> 18 & 63];
        out += BASE64[b >> 12 & 63];
        out += i + 1 < n ? BASE64[b >> 6 & 63] : '=';
        out += i + 2 < n ? BASE64[b & 63] : '=';
    }
    return out;
}

// Strict reverse of base64: whole groups of four and no spaces or line ends. Empty text is valid
// and gives no bytes. On failure out may already hold the groups decoded so far, so a caller must
// not use it then.
bool unbase64(const std::string& text, std::vector<std::uint8_t>& out) {
    if (text.size() % 4 != 0) return false;
    for (std::size_t i = 0; i < text.size(); i += 4) {
        u32 b = 0;
        int pad = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const char c = text[i + k];
            // strchr also finds the zero that ends the table, so a zero byte in the text would
            // pass as value 64 without this test.
            const char* at = c ? std::strchr(BASE64, c) : nullptr;
            // Padding counts only as the third or fourth character of the last group. Anywhere
            // else '=' is not in the table and is refused below, and so is a letter that follows
            // padding, as in "TQ=A".
            if (c == '=' && i + 4 == text.size() && k >= 2) {
                ++pad;
                b <<= 6;
                continue;
            }
            if (!at || pad) return false;
            b = b << 6 | u32(at - BASE64);
        }
        // Each '=' takes one byte off the group: "TQ==" has pad 2 and gives only 0x4D, and a group
        // without padding gives all three.
        out.push_back(std::uint8_t(b >> 16));
        if (pad < 2) out.push_back(std::uint8_t(b >> 8));
        if (pad < 1) out.push_back(std::uint8_t(b));
    }
    return true;
}

// A memory reference and an offset: the guest address they name (wrapping as addresses do).
bool reference(const Json& args, u32& addr, std::string& err) {
    if (!parse_address(args.string_or("memoryReference", ""), addr))
        return err = "bad memoryReference", false;
    // A negative offset works through the same conversion: 0x1000 with -4 adds 0xFFFFFFFC and
    // gives 0x0FFC.
    addr += u32(args.whole_or("offset", 0));  // wraps round, as guest addresses do
    return true;
}

Reply read_memory(Adapter& a, const Json& args) {
    const Machine& m = *session_view(*a.link).machine;
    u32 addr = 0;
    std::string err;
    if (!reference(args, addr, err)) return fail(err);
    const std::int64_t count = args.whole_or("count", 0);
    if (count < 0 || count > MAX_READ) return fail("count must be 0 to 1048576");
    std::int64_t readable = 0;
    // A read that runs over the end is cut, not refused. With memory ending at 0x10000, address
    // 0xFFF0 and count 32, 16 bytes are sent and 16 reported unreadable. A start outside memory
    // leaves readable at 0.
    if (guest_ok(m, addr, 1)) readable = std::min<std::int64_t>(count, m.mem_size - addr);
    Json body = Json::object().set("address", hex_address(addr));
    // With nothing readable the address may lie far outside memory, so the pointer stays at the
    // start of it and base64 reads no byte.
    body.set("data", base64(m.mem + (readable ? addr : 0), std::size_t(readable)));
    if (readable < count) body.set("unreadableBytes", count - readable);
    return {true, std::move(body), ""};
}

Reply write_memory(Adapter& a, const Json& args) {
    Machine& m = *session_view(*a.link).machine;
    u32 addr = 0;
    std::string err;
    if (!reference(args, addr, err)) return fail(err);
    std::vector<std::uint8_t> bytes;
    if (!unbase64(args.string_or("data", ""), bytes)) return fail("data is not base64");
    // Unlike a read, a write is done whole or not at all. Empty data succeeds at any address, as
    // it touches nothing.
    if (!bytes.empty() && !guest_ok(m, addr, bytes.size()))
        return fail("cannot write " + std::to_string(bytes.size()) + " bytes at " +
                    hex_address(addr) + ": outside guest memory");
    if (!bytes.empty()) {
        std::memcpy(m.mem + addr, bytes.data(), bytes.size());
        note_guest_write(m, addr, u32(bytes.size()));  // the translators drop code written over
    }
    return {true, Json::object().set("offset", 0).set("bytesWritten", int(bytes.size())), ""};
}

u32 length_at(const Machine& m, u32 addr) {
    static const std::map<u32, std::string> no_names;  // the length does not depend on them
    u32 n = 1;
    tools::instruction_at(m.mem, m.mem_size, addr, zr32(m), no_names, n);
    // At least 1, because the callers step through memory by this length and a zero would keep
    // them on the same address.
    return std::max<u32>(n, 1);
}

// The addresses of up to `count` instructions before `base`, decoded forward from an address
// known to start one (a source line or a label) or, failing that, from an aligned guess.
std::vector<u32> instructions_before(const Machine& m, const DebugMap& map, u32 base, u32 count) {
    // Room for count instructions of the longest length, 8 bytes, and 64 bytes more for the
    // decoding to fall into step before the ones wanted. For 10 instructions that is 144 bytes.
    const u32 reach = count * 8 + 64;
    // A base at or below GUEST_BASE makes floor no lower than base, so nothing is decoded and the
    // caller fills all the places with invalid rows.
    const u32 floor = base > GUEST_BASE + reach ? base - reach : GUEST_BASE;  // no wrap: checked
    u32 from = floor & ~3u;
    // upper_bound finds the first mapped line after floor, so the entry before it is the last one
    // at or below floor. Instructions vary in length, and a start in the middle of one could put
    // all that follows out of step.
    if (auto it = map.lines.upper_bound(floor); it != map.lines.begin())
        from = std::prev(it)->first;
    // A line that starts too far back, as before a long stretch without lines, is given up for the
    // aligned guess to keep the decoding short. For 10 instructions the limit is 4 * 144 = 576
    // bytes before base.
    if (from < floor && base - from > 4 * reach) from = floor & ~3u;
    std::vector<u32> out;
    for (u32 at = from; at < base && guest_ok(m, at, 1) && out.size() < 4 * MAX_INSTRUCTIONS;)
        out.push_back(at), at += length_at(m, at);
    // Keeps the last ones, which are those nearest to base.
    if (out.size() > count) out.erase(out.begin(), out.end() - count);
    return out;
}

// Answers with exactly instructionCount rows, starting instructionOffset instructions from the
// reference. Places where nothing can be decoded become rows marked invalid instead of being
// dropped, so that the client can count rows to find its base address.
Reply disassemble(Adapter& a, const Json& args) {
    const SessionView v = session_view(*a.link);
    const Machine& m = *v.machine;
    u32 base = 0;
    std::string err;
    if (!reference(args, base, err)) return fail(err);
    const std::int64_t wanted = args.whole_or("instructionCount", 0);
    if (wanted < 0 || wanted > MAX_INSTRUCTIONS) return fail("instructionCount must be 0 to 4096");
    std::int64_t skip = args.whole_or("instructionOffset", 0);
    // Bounds the work, since each skipped instruction has to be decoded to know its length.
    skip =
        std::max<std::int64_t>(std::min<std::int64_t>(skip, MAX_INSTRUCTIONS), -MAX_INSTRUCTIONS);
    std::map<u32, std::string> names(v.map->labels.begin(), v.map->labels.end());
    std::vector<u32> addresses;
    std::int64_t missing = 0;  // places before the start of memory
    if (skip < 0) {
        addresses = instructions_before(m, *v.map, base, u32(-skip));
        // If 10 instructions before base are asked for and 7 were found, 3 filler rows go in
        // front, and base stays the eleventh row.
        missing = -skip - std::int64_t(addresses.size());
    }
    u32 at = base;
    for (std::int64_t i = 0; i < skip; ++i) at += length_at(m, at);  // wraps as the pc does
    // Collects as if the rows before base came on top of the count: with count 5 and offset -2 it
    // gathers 7 addresses. The loop that writes the rows stops at 5, which are the two before
    // base, base itself and the two after it.
    while (std::int64_t(addresses.size()) + missing < wanted + std::max<std::int64_t>(0, -skip)) {
        addresses.push_back(at);
        // There is no instruction to measure outside memory, so each such row moves on by one
        // byte.
        if (!guest_ok(m, at, 1)) {
            at += 1;
            continue;
        }
        at += length_at(m, at);
    }
    Json list = Json::array();
    for (std::int64_t i = 0; i < missing && i < wanted; ++i)
        list.push(
            Json::object()
                .set("address", hex_address(base - u32(missing - i)))  // wraps as addresses do
                .set("instruction", "")
                .set("presentationHint", "invalid"));
    for (u32 addr : addresses) {
        if (std::int64_t(list.items.size()) >= wanted) break;
        Json ins = Json::object().set("address", hex_address(addr));
        if (!guest_ok(m, addr, 1)) {
            list.push(ins.set("instruction", "").set("presentationHint", "invalid"));
            continue;
        }
        u32 n = 1;
        const std::string text = tools::instruction_at(m.mem, m.mem_size, addr, zr32(m), names, n);
        std::string hex;
        for (u32 k = 0; k < n && guest_ok(m, addr + k, 1); ++k) {  // n <= 8: no wrap past memory
            char buf[4];
            std::snprintf(buf, sizeof buf, "%02X", m.mem[addr + k]);
            hex += buf;
        }
        ins.set("instruction", text).set("instructionBytes", hex);
        // Symbol and location are given only where a label or a line starts exactly, not for each
        // instruction within it.
        if (const auto label = v.map->labels.find(addr); label != v.map->labels.end())
            ins.set("symbol", label->second);
        if (const auto line = v.map->lines.find(addr); line != v.map->lines.end())
            ins.set("location", source_of(*v.map, line->second.file))
                .set("line", line->second.line);
        list.push(std::move(ins));
    }
    return {true, Json::object().set("instructions", std::move(list)), ""};
}

// The map's name of the client's file: the one that names the same file, else the one with the
// same last path component.
std::string map_file_of(const DebugMap& map, const std::string& path) {
    // Both sides are brought to the same form by text alone, so "a/../b.s" and "b.s" in one folder
    // compare equal. The loops start at 1 because index 0 stands for no file.
    const std::string wanted = std::filesystem::path(path).lexically_normal().string();
    for (std::size_t i = 1; i < map.files.size(); ++i)
        if (source_path(map, int(i)) == wanted) return map.files[i];
    const std::string leaf = std::filesystem::path(path).filename().string();
    // Lets a program built in another folder still match. When several files share the name, the
    // first in the map is taken.
    for (std::size_t i = 1; i < map.files.size(); ++i)
        if (std::filesystem::path(map.files[i]).filename().string() == leaf) return map.files[i];
    return "";
}

// Reads what all kinds of breakpoints have in common. Each request makes its points anew with
// fresh ids, so an id is never used for two of them.
DapPoint point_from(Adapter& a, const Json& j) {
    DapPoint p;
    p.id = a.next_point++;
    p.condition = j.string_or("condition", "");
    p.hit_condition = j.string_or("hitCondition", "");
    p.log_message = j.string_or("logMessage", "");
    return p;
}

// The answer for one point, once placed; a hit count of another form than those understood
// makes it unverified (it would otherwise stop at every hit), and so does a condition that is
// no expression (one that cannot be read at a crossing, such as memory out of reach, stops
// there instead).
Json point_json(Adapter& a, DapPoint& p, const Json* source) {
    bool valid = true;
    // Called for its verdict on the form alone; the count of 0 is a dummy and the result is
    // ignored.
    if (!p.hit_condition.empty()) hits_pass(p.hit_condition, 0, valid);
    if (!valid) {
        p.verified = false;
        p.message = "a hit count is N, ==N, >=N, >N, <N, <=N, !=N or %N";
    }
    std::uint32_t v = 0;
    std::string err;
    // The condition is tried once against the present state. Errors that depend on values, not on
    // the wording, are let through because they may be gone when the point is reached. They are
    // told apart by the session's message texts, so a change to those texts must be made here too.
    if (!p.condition.empty() && !session_eval(*a.link, p.condition, v, err) &&
        err.rfind("Cannot access", 0) != 0 && err != "Division by zero") {
        p.verified = false;
        p.message = "condition: " + err;
    }
    Json j = Json::object().set("id", p.id).set("verified", p.verified);
    if (!p.message.empty()) j.set("message", p.message);
    if (p.verified) j.set("instructionReference", hex_address(p.addr));
    if (source && p.line) j.set("source", *source).set("line", p.line);
    return j;
}

}  // namespace

// Sets after to the address behind the call, and leaves it untouched when there is none at pc. The
// opcode is one byte on VM32 but part of a whole word on ZR32, hence the different sizes tested.
bool call_at(const Machine& m, std::uint32_t pc, std::uint32_t& after) {
    const bool call =
        zr32(m)
            ? guest_ok(m, pc, 4) && isa::zr32_opcode(load_u32(m.mem + pc)) == isa::ZR32_CALL
            : guest_ok(m, pc, 1) && (m.mem[pc] == isa::VM32_CALL || m.mem[pc] == isa::VM32_CALLI);
    if (call) after = pc + length_at(m, pc);  // wraps only at the very top, as the pc does
    return call;
}

bool enter_at(const Machine& m, std::uint32_t pc) {
    return zr32(m) ? guest_ok(m, pc, 4) && isa::zr32_opcode(load_u32(m.mem + pc)) == isa::ZR32_ENTER
                   : guest_ok(m, pc, 1) && m.mem[pc] == isa::VM32_ENTER;
}

bool return_at(const Machine& m, std::uint32_t pc) {
    if (!zr32(m)) return guest_ok(m, pc, 1) && m.mem[pc] == isa::VM32_LEAVE;
    if (!guest_ok(m, pc, 4)) return false;
    const unsigned op = isa::zr32_opcode(load_u32(m.mem + pc));
    return op == isa::ZR32_RET || op == isa::ZR32_LEAVE;
}

std::string hex_address(std::uint32_t addr) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", addr);
    return buf;
}

// Takes "0x" with up to 8 hex digits, or up to 10 decimal digits, and nothing else. The limits on
// length keep v far from overflowing 64 bits. addr is written only on success.
bool parse_address(const std::string& text, std::uint32_t& addr) {
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::size_t from = hex ? 2 : 0;
    if (text.size() <= from || text.size() - from > (hex ? 8 : 10)) return false;
    std::uint64_t v = 0;
    for (std::size_t i = from; i < text.size(); ++i) {
        const char c = text[i];
        const int d = c >= '0' && c <= '9'          ? c - '0'
                      : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                    : -1;
        if (d < 0) return false;
        v = v * (hex ? 16 : 10) + std::uint64_t(d);
    }
    // Ten decimal digits can exceed an address: 4294967295 is the last one taken and 4294967296 is
    // refused.
    if (v > 0xFFFFFFFFull) return false;
    addr = u32(v);
    return true;
}

std::string source_path(const DebugMap& map, int file) {
    if (file <= 0 || file >= int(map.files.size())) return "";
    std::filesystem::path p = map.files[std::size_t(file)];
    std::error_code ec;
    // As the session reads sources: as named, else beside the map.
    if (p.is_relative() && !std::filesystem::exists(p, ec)) p = map.folder + p.string();
    // Absolute and normalized, because map_file_of compares this text with the client's path.
    // Errors go to ec instead of being thrown.
    return std::filesystem::absolute(p, ec).lexically_normal().string();
}

// The request carries the full list for one source file, and it takes the place of the earlier
// list for that path. An empty or missing list thus removes that file's points. Both refusals come
// before anything is changed.
Reply set_breakpoints(Adapter& a, const Json& args) {
    const Json* source = args.get("source");
    const std::string path = source ? source->string_or("path", "") : "";
    if (path.empty()) return fail("setBreakpoints needs source.path");
    const DebugMap& map = *session_view(*a.link).map;
    const std::string file = map_file_of(map, path);
    std::vector<DapPoint> points;
    Json list = Json::array();
    const Json* wanted = args.get("breakpoints");
    if (wanted && !wanted->is_array()) return fail("\"breakpoints\" must be a list");
    for (const Json& j : wanted ? wanted->items : std::vector<Json>{}) {
        DapPoint p = point_from(a, j);
        p.source = path;
        p.line = j.small_or("line", 0) + (a.lines_start_at1 ? 0 : 1);
        if (file.empty()) {
            p.message = map.lines.empty() ? "the program has no map (assemble it with -g)"
                                          : "this file is not part of the program";
        } else {
            for (int line = p.line; line < p.line + LINES_SEARCHED && !p.verified; ++line)
                if (map.address_of(file, line, p.addr)) p.verified = true, p.line = line;
            if (!p.verified) p.message = "no code at or below line " + std::to_string(p.line);
        }
        // Must come before the move: point_json may still mark the point unverified, and the
        // stored copy has to agree with what the client is told.
        list.push(point_json(a, p, source));
        points.push_back(std::move(p));
    }
    a.source_points[path] = std::move(points);
    // The points are only recorded here; the flag says that the lists differ from what was last
    // put in force.
    a.points_changed = true;
    return {true, Json::object().set("breakpoints", std::move(list)), ""};
}

Reply set_function_breakpoints(Adapter& a, const Json& args) {
    std::vector<DapPoint> points;
    Json list = Json::array();
    // A missing list, or one that is no array, counts as empty here and in the two requests below,
    // and so clears the points of that kind.
    if (const Json* wanted = args.get("breakpoints"); wanted && wanted->is_array())
        for (const Json& j : wanted->items) {
            DapPoint p = point_from(a, j);
            std::string err;
            // The name is evaluated like any other expression, and its value becomes the address
            // of the breakpoint.
            p.verified = session_eval(*a.link, j.string_or("name", ""), p.addr, err);
            p.message = err;
            list.push(point_json(a, p, nullptr));
            points.push_back(std::move(p));
        }
    a.function_points = std::move(points);
    a.points_changed = true;
    return {true, Json::object().set("breakpoints", std::move(list)), ""};
}

Reply set_instruction_breakpoints(Adapter& a, const Json& args) {
    std::vector<DapPoint> points;
    Json list = Json::array();
    if (const Json* wanted = args.get("breakpoints"); wanted && wanted->is_array())
        for (const Json& j : wanted->items) {
            DapPoint p = point_from(a, j);
            p.verified = parse_address(j.string_or("instructionReference", ""), p.addr);
            if (p.verified)
                p.addr += u32(j.whole_or("offset", 0));  // wraps, as addresses do
            else
                p.message = "bad instructionReference";
            list.push(point_json(a, p, nullptr));
            points.push_back(std::move(p));
        }
    a.instruction_points = std::move(points);
    a.points_changed = true;
    return {true, Json::object().set("breakpoints", std::move(list)), ""};
}

// A data breakpoint's id is "ADDRESS,LENGTH": a memory word of the variables, or any address
// given as the name (with asAddress).
Reply data_breakpoint_info(Adapter& a, const Json& args) {
    const Machine& m = *session_view(*a.link).machine;
    const std::string name = args.string_or("name", "");
    u32 addr = 0, length = 4;
    bool found = false;
    if (const int ref = args.small_or("variablesReference", 0); ref > 0) {
        // Registers are passed over even when the name matches, as they have no address to watch.
        // A row is one word, so the length stays 4.
        for (const Variable& var : variables_of(m, ref))
            if (var.name == name && var.in_memory) addr = var.addr, found = true;
    } else {
        std::string err;
        found = session_eval(*a.link, name, addr, err);
        // A size outside 1 to 64 is ignored and leaves 4. set_data_breakpoints accepts the same
        // range, so an id made here is not refused there for its length.
        if (const int bytes = args.small_or("bytes", 0); bytes > 0 && bytes <= 64)
            length = u32(bytes);
    }
    Json body = Json::object();
    if (!found || !guest_ok(m, addr, length)) {
        // A null dataId is the protocol's way to say that this cannot be watched. The request
        // itself still succeeds.
        body.set("dataId", Json()).set("description", name + " is not in guest memory");
        return {true, std::move(body), ""};
    }
    const std::string id = hex_address(addr) + "," + std::to_string(length);
    body.set("dataId", id).set("description", name + " (" + id + ")");
    body.set("accessTypes", Json::array().push("write")).set("canPersist", true);
    return {true, std::move(body), ""};
}

Reply set_data_breakpoints(Adapter& a, const Json& args) {
    const Machine& m = *session_view(*a.link).machine;
    std::vector<DapPoint> points;
    Json list = Json::array();
    if (const Json* wanted = args.get("breakpoints"); wanted && wanted->is_array())
        for (const Json& j : wanted->items) {
            DapPoint p = point_from(a, j);
            const std::string id = j.string_or("dataId", "");
            const std::size_t comma = id.find(',');
            u32 length = 0;
            // The id, such as "0x00001000,4", comes back from the client and may have been kept
            // from an earlier run, so form, length and place in memory are all tested again. The
            // comma test has to come first, as the later ones cut the text there.
            p.verified = comma != std::string::npos && parse_address(id.substr(0, comma), p.addr) &&
                         parse_address(id.substr(comma + 1), length) && length >= 1 &&
                         length <= 64 && guest_ok(m, p.addr, length);
            p.length = length;
            if (!p.verified) p.message = "bad dataId " + id;
            if (j.string_or("accessType", "write") != "write")
                p.verified = false, p.message = "only writes can be watched";
            list.push(point_json(a, p, nullptr));
            points.push_back(std::move(p));
        }
    a.data_points = std::move(points);
    a.points_changed = true;
    return {true, Json::object().set("breakpoints", std::move(list)), ""};
}

// Returns whether the command is one of these views, not whether it worked: a failed view still
// gives true, with the failure in reply. False leaves reply untouched, so the caller can try
// elsewhere.
bool view_request(Adapter& a, const std::string& command, const Json& args, Reply& reply) {
    static const std::pair<const char*, Reply (*)(Adapter&, const Json&)> VIEWS[] = {
        {"stackTrace", stack_trace},   {"scopes", scopes},           {"variables", variables},
        {"setVariable", set_variable}, {"evaluate", evaluate},       {"readMemory", read_memory},
        {"writeMemory", write_memory}, {"disassemble", disassemble},
    };
    for (const auto& [name, handler] : VIEWS) {
        if (command != name) continue;
        const SessionView v = session_view(*a.link);
        // One test for all views, so the handlers can use the machine and the map without asking
        // again whether a program is there.
        if (!v.started)
            reply = fail("the program is not running yet");
        else
            reply = handler(a, args);
        return true;
    }
    return false;
}

}  // namespace virari::dbg
