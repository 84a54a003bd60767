// What the debugger does at the system-call gate: it watches every call the guest and its
// children make, prints them (--trace-syscalls), keeps the last ones (info syscalls), writes
// them to a record log (--record) or serves them from one without touching the host (--replay).
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "virari/core/machine.h"

namespace virari::dbg {

// One recorded system call: what the guest asked, what it got back, and what the call changed
// in the guest (the bytes it put into guest memory, the break).
struct CallRecord {
    std::uint32_t args[5];
    std::int32_t nargs;
    std::int32_t result;
    std::int32_t end_run;
    std::uint32_t brk;  // the caller's break after the call
    struct Span {
        std::uint32_t addr;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<Span> spans;
    // SYS_SPAWN: how reading the child's program went (a LoadError) and, when it was read, its
    // bytes, so that a replay runs the child without its file.
    bool has_program = false;
    std::int32_t load_error = 0;
    std::vector<std::uint8_t> program;
};

// The program a log belongs to: a hash of its file and of its arguments.
struct LogIdentity {
    std::uint64_t program_hash;
    std::uint64_t arguments_hash;
};

LogIdentity identity_of(const std::vector<std::uint8_t>& program, int argc, char** argv);

// Writes a log header; appends records.  All return false when the host refuses the write.
// A spawn's record is written when the call is made, before the calls of its child; the child's
// program follows as soon as it is read, and the spawn's outcome once the child has ended.
bool write_log_header(std::FILE* f, const LogIdentity& id);
bool write_log_record(std::FILE* f, const CallRecord& r);
bool write_log_program(std::FILE* f, const CallRecord& r);
bool write_log_spawn_end(std::FILE* f, const CallRecord& r);

// Reads a whole log.  Returns "" or the reason it cannot be used: unreadable, not a log,
// corrupt, or recorded from another program or other arguments.
std::string read_log(const char* path, const LogIdentity& expected, std::vector<CallRecord>& out);

struct GateState {
    std::FILE* trace = nullptr;   // --trace-syscalls: where the lines go (standard error)
    std::FILE* record = nullptr;  // --record: the log being written
    std::vector<CallRecord>* keep = nullptr;  // the calls kept in memory, to re-execute a stretch
    const std::vector<CallRecord>* replay = nullptr;  // --replay: the log being followed
    std::size_t replay_next = 0;                      // the next record to serve
    bool quiet = false;  // re-executing what already ran: nothing reaches the console or the trace
    bool diverged = false;                     // the guest left the recorded path
    std::string divergence;                    // why
    int depth = 0;                             // child runs under way (spawn nesting)
    std::vector<std::size_t> open_spawns;      // keep: the spawns whose children are running
    std::vector<const CallRecord*> replaying;  // replay: the spawns whose children are served
    std::deque<std::string> recent;            // the last calls as trace lines, for info syscalls
    std::uint64_t calls = 0;                   // calls made so far, children's included
    bool exited = false;                       // the guest (not a child) ended by a system call
    // Set by the session while it can put the guest back before a call (host/wait_break.h):
    // the guest's own waits (not a child's, not a replayed or re-executed call's) may then be
    // broken by a pause, and `unmade` says one was; the call is then neither noted nor kept.
    bool breakable = false;
    bool unmade = false;
    // A front end that holds the console itself (the debug adapter): the guest's writes to 1
    // and 2 go to `console_out` rather than the host's streams, and with `console_in_closed`
    // its reads from 0 find the end of input.
    void (*console_out)(int fd, const std::uint8_t* bytes, std::uint32_t length) = nullptr;
    bool console_in_closed = false;
};

extern GateState gate;

// Installs the watcher on the system-call gate.
void install_gate();

}  // namespace virari::dbg
