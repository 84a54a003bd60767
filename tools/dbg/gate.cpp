/*
 * Stands between the guest's system calls and the host. watch_call either answers a call from a
 * log, through replay_call, or has it served and, when asked, keeps its outcome in a file, in
 * memory or both; read_program does the same for the program a spawned child loads. Both share the
 * global gate, whose depth, open_spawns and replaying follow spawns as they nest. A log is a
 * header followed by records in the order in which the calls began, so a spawn comes before its
 * child's calls; read_log rebuilds that list, and a replay takes its entries one by one.
 */
#include "tools/dbg/gate.h"

#include <cstring>

#include "tools/dbg/syscall_text.h"
#include "virari/host/wait_break.h"
#include "virari/loader/run_file.h"
#include "virari/loader/zre.h"
#include "virari/sys/guest_mem.h"
#include "virari/sys/syscall.h"

namespace virari::dbg {

GateState gate;

namespace {

using u32 = std::uint32_t;

constexpr std::size_t RECENT_CALLS = 32;
// The last byte is the format's version: read_log compares it apart from the first seven, so it
// has to change whenever the record layout does.
constexpr char LOG_MAGIC[8] = {'V', 'D', 'B', 'G', 'L', 'O', 'G', '2'};
constexpr u32 RECORD_TAG = 0x4C4C4143;     // "CALL"
constexpr u32 PROGRAM_TAG = 0x474F5250;    // "PROG": the program a spawn's child runs
constexpr u32 SPAWN_END_TAG = 0x444E4553;  // "SEND": a spawn's outcome, after its child's calls

// FNV-1a over n bytes, continued from h, so identity_of can feed one argument's result into the
// next. The product wraps modulo 2^64, as the hash requires.
std::uint64_t fnv1a(std::uint64_t h, const void* data, std::size_t n) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001B3ull;
    return h;
}
constexpr std::uint64_t FNV_START = 0xCBF29CE484222325ull;

// The guest buffers a call may fill: (address, length) pairs from its arguments.
struct Range {
    u32 addr, length;
};
// Returns how many entries of out it set. A call that fills guest memory but has no case here
// would be replayed without those bytes; one with more than two ranges would also need larger
// arrays and a higher span limit in read_log.
int filled_ranges(const u32* a, Range out[2]) {
    switch (a[0]) {
        case SYS_READ:
        case SYS_RECV: out[0] = {a[2], a[3]}; return 1;
        case SYS_RECVFROM:
            out[0] = {a[2], a[3]};
            out[1] = {a[4], 8};
            return 2;
        case SYS_LISTDIR: out[0] = {a[2], a[3]}; return 1;
        case SYS_SYSINFO:
        case SYS_HOSTINFO: out[0] = {a[1], a[2]}; return 1;
        default: return 0;
    }
}

void put_u32(std::vector<std::uint8_t>& b, u32 v) {
    for (int i = 0; i < 4; ++i) b.push_back(std::uint8_t(v >> (8 * i)));
}

// A reader of the log bytes that never reads past the end.
struct Reader {
    const std::vector<std::uint8_t>& bytes;
    std::size_t at = 0;
    bool ok = true;
    u32 u() {
        // at stays within bytes.size(), so the subtraction cannot wrap; read_log keeps to this by
        // checking a length before adding it. ok stays false once cleared, which allows several
        // reads before one test.
        if (bytes.size() - at < 4) {
            ok = false;
            return 0;
        }
        const u32 v = load_u32(bytes.data() + at);
        at += 4;
        return v;
    }
};

std::string prefix() {
    return gate.depth > 0 ? "[child " + std::to_string(gate.depth) + "] " : "";
}

void note(const std::string& line) {
    if (gate.quiet) return;
    if (gate.trace) std::fprintf(gate.trace, "%s%s\n", prefix().c_str(), line.c_str());
    gate.recent.push_back(prefix() + line);
    if (gate.recent.size() > RECENT_CALLS) gate.recent.pop_front();
}

void diverge(std::string why) {
    // Keeps the first reason and stops nothing by itself; a caller that must stop the guest sets
    // *end_run too.
    if (!gate.diverged) {
        gate.diverged = true;
        gate.divergence = std::move(why);
    }
}

// Serves the call from the log: the recorded result, bytes and break; console output is shown
// again (unless re-executing quietly), nothing else reaches the host.
std::int32_t replay_call(Machine* m, const u32* a, int nargs, int* end_run) {
    const std::vector<CallRecord>& log = *gate.replay;
    const std::string asked = call_text(*m, a, nargs, false, 0);
    if (gate.replay_next >= log.size()) {
        diverge("call " + std::to_string(gate.replay_next + 1) + " " + asked +
                " is past the end of the log");
        *end_run = 1;
        return 1;
    }
    const CallRecord& r = log[gate.replay_next];
    bool same = r.nargs == nargs;
    for (int i = 0; same && i < nargs; ++i) same = r.args[i] == a[i];
    if (!same) {
        diverge("call " + std::to_string(gate.replay_next + 1) + " is " + asked + ", the log has " +
                call_text(*m, r.args, r.nargs, false, 0));
        *end_run = 1;
        return 1;
    }
    // Moved on before the spawn is served, since the child's calls take the entries that follow: a
    // spawn at index 4 has its child's first call at 5.
    ++gate.replay_next;
    if (a[0] == SYS_SPAWN) {
        // The child is run again from the program kept in the log (read_program); its own
        // calls come from the log in turn.
        gate.replaying.push_back(&r);
        const std::int32_t result = serve_syscall(m, a, nargs, end_run);
        gate.replaying.pop_back();
        // The child's number may differ (the runner counts every spawn, re-executed ones too);
        // whether it could be run may not.
        if ((result < 0) != (r.result < 0))
            diverge("the child of call " + std::to_string(gate.replay_next) + " ended otherwise");
        // The guest gets the recorded number, so later arguments built from it still match the
        // log.
        return r.result;
    }
    // r.result is the count written in the recording, which may be less than the a[3] asked for,
    // so that many bytes are shown.
    if (a[0] == SYS_WRITE && (a[1] == 1 || a[1] == 2) && !gate.quiet && r.result > 0 &&
        guest_ok(*m, a[2], u32(r.result))) {
        if (gate.console_out) {
            gate.console_out(int(a[1]), m->mem + a[2], u32(r.result));
        } else {
            std::FILE* out = a[1] == 1 ? stdout : stderr;
            std::fwrite(m->mem + a[2], 1, u32(r.result), out);
            std::fflush(out);
        }
    }
    for (const CallRecord::Span& s : r.spans) {
        if (!guest_ok(*m, s.addr, s.bytes.size())) {
            diverge("call " + std::to_string(gate.replay_next) + " wrote outside guest memory");
            *end_run = 1;
            return 1;
        }
        std::memcpy(m->mem + s.addr, s.bytes.data(), s.bytes.size());
        note_guest_write(*m, s.addr, u32(s.bytes.size()));
    }
    m->brk = r.brk;
    *end_run = r.end_run;
    return r.result;
}

// The console calls of a guest whose console a front end holds (GateState::console_out); false
// for every other call.
bool console_call(Machine* m, const u32* a, std::int32_t& result) {
    // True means the call is answered here, with result set. A quiet run shows nothing but still
    // reports a[3] bytes written, so the guest takes the same path.
    if (a[0] == SYS_WRITE && (a[1] == 1 || a[1] == 2) && gate.console_out) {
        if (!guest_range_ok(*m, a[2], a[3])) return result = GUEST_EINVAL, true;
        if (a[3] > 0 && !gate.quiet) gate.console_out(int(a[1]), m->mem + a[2], a[3]);
        return result = std::int32_t(a[3]), true;
    }
    if (a[0] == SYS_READ && a[1] == 0 && gate.console_in_closed) {
        if (!guest_range_ok(*m, a[2], a[3])) return result = GUEST_EINVAL, true;
        return result = 0, true;
    }
    return false;
}

// What a call may fill, as it stood before the call: a record keeps only what changed.
struct Before {
    Range ranges[2];
    int count = 0;
    // Left empty when the range is not valid guest memory or has length 0; fill_outcome then skips
    // it.
    std::vector<std::uint8_t> bytes[2];
};

void fill_outcome(CallRecord& r, const Machine& m, const Before& before, std::int32_t result,
                  int end_run) {
    r.result = result;
    r.end_run = end_run;
    r.brk = m.brk;
    // Equal bytes are trimmed from both ends: if AAAAAAAA became AAxyAAAA, first stops at 2 and
    // last at 4, and the span is two bytes at addr + 2. A replay has the same memory before the
    // call, so the trimmed bytes are there already. An unchanged buffer gives no span.
    for (int i = 0; i < before.count; ++i) {
        const Range& range = before.ranges[i];
        if (before.bytes[i].empty()) continue;
        const std::uint8_t* now = m.mem + range.addr;
        u32 first = 0, last = range.length;
        while (first < last && now[first] == before.bytes[i][first]) ++first;
        while (last > first && now[last - 1] == before.bytes[i][last - 1]) --last;
        if (first < last) r.spans.push_back({range.addr + first, {now + first, now + last}});
    }
}

// A spawn is recorded (in the log and in the calls kept) before its child's calls, in the order
// a replay meets them; its outcome is filled in when the child has ended.
std::int32_t keep_spawn(Machine* m, const u32* args, const u32* a, int nargs, int* end_run) {
    CallRecord r{};
    // Copies from a, watch_call's zero-filled array of five, because args may hold no more than
    // nargs words.
    std::memcpy(r.args, a, sizeof r.args);
    r.nargs = nargs;
    if (gate.record && !write_log_record(gate.record, r))
        diverge("the record log cannot be written");
    std::size_t kept = 0;
    if (gate.keep) {
        // An index and not a pointer, because the child's calls append to the same vector and may
        // move its elements.
        kept = gate.keep->size();
        gate.keep->push_back(r);
        gate.open_spawns.push_back(kept);
    }
    std::vector<CallRecord>* const keep = gate.keep;
    const std::int32_t result = serve_syscall(m, args, nargs, end_run);
    if (keep) {
        gate.open_spawns.pop_back();
        fill_outcome((*keep)[kept], *m, Before{}, result, *end_run);
    }
    fill_outcome(r, *m, Before{}, result, *end_run);
    if (gate.record && !write_log_spawn_end(gate.record, r))
        diverge("the record log cannot be written");
    return result;
}

// Reads a spawned child's program: in a replay, from the log; while recording or keeping
// calls, from its file, and kept.
LoadError read_program(const char* path, std::vector<std::uint8_t>& bytes) {
    if (gate.depth == 0) return read_zre_file(path, bytes);  // the program being debugged
    if (gate.replay) {
        if (gate.replaying.empty() || !gate.replaying.back()->has_program)
            return LoadError::CannotOpen;
        const CallRecord& r = *gate.replaying.back();
        bytes = r.program;
        return LoadError(r.load_error);
    }
    const LoadError error = read_zre_file(path, bytes);
    // A failed load is recorded as well, with no bytes, so that a replay fails with the same
    // error.
    CallRecord r{};
    r.has_program = true;
    r.load_error = std::int32_t(error);
    if (error == LoadError::None) r.program = bytes;
    if (gate.record && !write_log_program(gate.record, r))
        diverge("the record log cannot be written");
    // The innermost open spawn is the one whose child is loading. Once the log is written,
    // r.program is needed no more and can be moved.
    if (gate.keep && !gate.open_spawns.empty()) {
        CallRecord& spawn = (*gate.keep)[gate.open_spawns.back()];
        spawn.has_program = true;
        spawn.load_error = r.load_error;
        spawn.program = std::move(r.program);
    }
    return error;
}

std::int32_t watch_call(Machine* m, const u32* args, int nargs, int* end_run) {
    u32 a[5] = {};
    for (int i = 0; i < nargs && i < 5; ++i) a[i] = args[i];
    ++gate.calls;
    const bool spawn = a[0] == SYS_SPAWN;
    const bool exits = a[0] == SYS_EXIT;
    if (spawn) note(call_text(*m, a, nargs, false, 0) + " ...");
    if (exits) note(call_text(*m, a, nargs, false, 0) + " = ?");

    // What is re-executed quietly (its calls served from what was kept) was logged already.
    const bool keeps = !gate.quiet && (gate.record || gate.keep);
    Before before;
    before.count = keeps ? filled_ranges(a, before.ranges) : 0;
    for (int i = 0; i < before.count; ++i) {
        const Range& range = before.ranges[i];
        if (guest_ok(*m, range.addr, range.length))
            before.bytes[i].assign(m->mem + range.addr, m->mem + range.addr + range.length);
    }

    // A wait may be broken into in a live call of the debugged program itself, but not in a spawn,
    // a child's call or a replayed one. The permission is withdrawn as soon as the call has been
    // served.
    const bool may_break = gate.breakable && !spawn && gate.depth == 0 && !gate.replay;
    if (spawn) ++gate.depth;
    std::int32_t result = 0;
    host::allow_wait_breaks(may_break);
    // Replay is tested first, so that a spawn is the one call it lets through to serve_syscall. A
    // kept spawn comes next, because its record has to precede those of its child.
    if (gate.replay)
        result = replay_call(m, a, nargs, end_run);
    else if (spawn && keeps)
        result = keep_spawn(m, args, a, nargs, end_run);
    else if (!console_call(m, a, result))
        result = serve_syscall(m, args, nargs, end_run);
    host::allow_wait_breaks(false);
    if (spawn) --gate.depth;
    // The call was not carried out, so its count is taken back and the return comes before
    // anything is recorded; otherwise a replay would meet an entry with no real outcome.
    if (*end_run == END_RUN_UNMADE) {
        --gate.calls;
        gate.unmade = true;
        return result;
    }

    if (*end_run && gate.depth == 0) gate.exited = true;
    if (keeps && !spawn) {  // a spawn's record is kept by keep_spawn
        CallRecord r{};
        std::memcpy(r.args, a, sizeof a);
        r.nargs = nargs;
        fill_outcome(r, *m, before, result, *end_run);
        // The file is written before the push below, which moves the contents of r away.
        if (gate.record && !write_log_record(gate.record, r))
            diverge("the record log cannot be written");
        if (gate.keep) gate.keep->push_back(std::move(r));
    }
    if (spawn)
        note("<... SYS_SPAWN resumed> = " + result_text(a[0], result));
    else if (!exits)
        note(call_text(*m, a, nargs, true, result) + " = " + result_text(a[0], result));
    return result;
}

}  // namespace

LogIdentity identity_of(const std::vector<std::uint8_t>& program, int argc, char** argv) {
    LogIdentity id{fnv1a(FNV_START, program.data(), program.size()), FNV_START};
    // The terminating zero is hashed with each argument, so that "ab" "c" and "a" "bc" are not the
    // same bytes to the hash.
    for (int i = 1; i < argc; ++i)  // argv[0] is the path, which may be spelt otherwise
        id.arguments_hash = fnv1a(id.arguments_hash, argv[i], std::strlen(argv[i]) + 1);
    return id;
}

// Eight bytes of magic and two 64-bit hashes, each low half first, make up the 24 bytes that
// read_log asks for before it looks further.
bool write_log_header(std::FILE* f, const LogIdentity& id) {
    std::vector<std::uint8_t> b(LOG_MAGIC, LOG_MAGIC + 8);
    put_u32(b, u32(id.program_hash)), put_u32(b, u32(id.program_hash >> 32));
    put_u32(b, u32(id.arguments_hash)), put_u32(b, u32(id.arguments_hash >> 32));
    return std::fwrite(b.data(), 1, b.size(), f) == b.size() && std::fflush(f) == 0;
}

bool write_log_record(std::FILE* f, const CallRecord& r) {
    // The order of the fields is the format: read_log takes them back in the same order, and the
    // span count tells it how many groups of address, length and bytes follow.
    std::vector<std::uint8_t> b;
    put_u32(b, RECORD_TAG);
    for (u32 v : r.args) put_u32(b, v);
    put_u32(b, u32(r.nargs)), put_u32(b, u32(r.result)), put_u32(b, u32(r.end_run));
    put_u32(b, r.brk), put_u32(b, u32(r.spans.size()));
    for (const CallRecord::Span& s : r.spans) {
        put_u32(b, s.addr), put_u32(b, u32(s.bytes.size()));
        b.insert(b.end(), s.bytes.begin(), s.bytes.end());
    }
    // Flushed at once, so that a run that ends badly still leaves its log behind.
    return std::fwrite(b.data(), 1, b.size(), f) == b.size() && std::fflush(f) == 0;
}

// Nothing in the record names its spawn: read_log gives it to the innermost one still open, as it
// does the spawn's end.
bool write_log_program(std::FILE* f, const CallRecord& r) {
    std::vector<std::uint8_t> b;
    put_u32(b, PROGRAM_TAG);
    put_u32(b, u32(r.load_error)), put_u32(b, u32(r.program.size()));
    b.insert(b.end(), r.program.begin(), r.program.end());
    return std::fwrite(b.data(), 1, b.size(), f) == b.size() && std::fflush(f) == 0;
}

bool write_log_spawn_end(std::FILE* f, const CallRecord& r) {
    std::vector<std::uint8_t> b;
    put_u32(b, SPAWN_END_TAG);
    put_u32(b, u32(r.result)), put_u32(b, u32(r.end_run)), put_u32(b, r.brk);
    return std::fwrite(b.data(), 1, b.size(), f) == b.size() && std::fflush(f) == 0;
}

// Returns an empty string on success and otherwise the message to show. out is cleared once the
// header has matched, and after a later error it holds the records read so far.
std::string read_log(const char* path, const LogIdentity& expected, std::vector<CallRecord>& out) {
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return std::string("cannot open ") + path + ": " + std::strerror(errno);
    std::vector<std::uint8_t> bytes;
    std::uint8_t chunk[65536];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;)
        bytes.insert(bytes.end(), chunk, chunk + n);
    std::fclose(f);
    const std::string name = path;
    // Tested before the full comparison, which would report a log of another version as no log at
    // all.
    if (bytes.size() >= 24 && std::memcmp(bytes.data(), LOG_MAGIC, 7) == 0 &&
        bytes[7] != std::uint8_t(LOG_MAGIC[7]))
        return name + " was written by another version of virari-dbg; record it again";
    if (bytes.size() < 24 || std::memcmp(bytes.data(), LOG_MAGIC, 8) != 0)
        return name + " is not a virari-dbg record log";
    Reader in{bytes, 8};
    LogIdentity id{};
    id.program_hash = in.u();
    id.program_hash |= std::uint64_t{in.u()} << 32;
    id.arguments_hash = in.u();
    id.arguments_hash |= std::uint64_t{in.u()} << 32;
    if (id.program_hash != expected.program_hash)
        return name + " was recorded from another program";
    if (id.arguments_hash != expected.arguments_hash)
        return name + " was recorded with other arguments";
    out.clear();
    std::vector<std::size_t> open;  // the spawns whose outcome is still to come
    while (in.ok && in.at < bytes.size()) {
        const std::string corrupt =
            name + " is corrupt (record " + std::to_string(out.size() + 1) + ")";
        const u32 tag = in.u();
        if (tag == PROGRAM_TAG || tag == SPAWN_END_TAG) {
            if (open.empty()) return corrupt;
            CallRecord& spawn = out[open.back()];
            if (tag == SPAWN_END_TAG) {
                spawn.result = std::int32_t(in.u());
                spawn.end_run = std::int32_t(in.u());
                spawn.brk = in.u();
                open.pop_back();
                continue;
            }
            const u32 error = in.u(), length = in.u();
            // The error is bounded because read_program casts it back to LoadError without a test,
            // and length has to fit in the bytes left before assign copies them.
            if (!in.ok || error > u32(LoadError::Silent) || length > bytes.size() - in.at)
                return corrupt;
            spawn.has_program = true;
            spawn.load_error = std::int32_t(error);
            spawn.program.assign(bytes.begin() + std::ptrdiff_t(in.at),
                                 bytes.begin() + std::ptrdiff_t(in.at + length));
            in.at += length;
            continue;
        }
        CallRecord r{};
        if (tag != RECORD_TAG) return corrupt;
        for (u32& v : r.args) v = in.u();
        r.nargs = std::int32_t(in.u());
        r.result = std::int32_t(in.u());
        r.end_run = std::int32_t(in.u());
        r.brk = in.u();
        const u32 nspans = in.u();
        // args[0] is the call's number, so a record has at least one argument; filled_ranges gives
        // at most two ranges, hence two spans.
        if (!in.ok || r.nargs < 1 || r.nargs > 5 || nspans > 2) return corrupt;
        for (u32 i = 0; i < nspans; ++i) {
            const u32 addr = in.u(), length = in.u();
            if (!in.ok || length > bytes.size() - in.at) return corrupt;
            r.spans.push_back({addr,
                               {bytes.begin() + std::ptrdiff_t(in.at),
                                bytes.begin() + std::ptrdiff_t(in.at + length)}});
            in.at += length;
        }
        // out.size() is the index this record is about to get, so this has to come before the
        // push.
        if (r.args[0] == SYS_SPAWN) open.push_back(out.size());
        out.push_back(std::move(r));
    }
    // A run that ended inside a child (a fault, the debugger ended) leaves spawns open: their
    // children's calls are all there, and the replay stops where the recording did.
    if (!in.ok) return name + " is corrupt (cut short)";
    return "";
}

// watch_call and read_program are reached through these hooks alone, so a call made before this
// has run is neither logged nor replayed.
void install_gate() {
    syscall_gate = watch_call;
    program_reader = read_program;
}

}  // namespace virari::dbg
