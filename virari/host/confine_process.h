// Confining the runner process itself: a second wall behind the system-call layer's own checks,
// so that a fault in those checks cannot become an escape.
#pragma once

#include <string>
#include <vector>

namespace virari::host {

// What the rest of the run may still do, in the host's terms.
struct ProcessConfinement {
    const char* root_dir;  // files beneath this directory alone; nullptr: the whole file system
    bool read_files;       // guest files may be read and directories listed
    bool write_files;      // guest files may be created, written, renamed and removed
    bool network;          // sockets may be made (IPv4 and IPv6 streams and datagrams) at all
    // The runner's own files, wherever they are: read after the load (a program's map, for a
    // profile), and written at the end of the run (a profile, a coverage file; made empty now
    // where missing, so that the rule has a file to name).
    std::vector<std::string> own_reads;
    std::vector<std::string> own_writes;
};

// Confines this process for the rest of its life: from here on it keeps its open descriptors and
// its memory, reaches files and the network as `c` allows, and may make only the system calls a
// run needs (never start a program, trace a process, or signal one but itself).  Calls it may
// no longer make fail with a refusal, which the system-call layer turns into the guest's -2.
// On Linux: Landlock where the kernel has it, and a seccomp filter.  Empty when all of that is
// in place; otherwise a warning that says what is missing (the run goes on, held by the
// runner's own checks).  Elsewhere (Windows, other POSIX hosts) it does nothing and says
// nothing: there the runner's own checks are the only wall.
std::string confine_process(const ProcessConfinement& c);

}  // namespace virari::host
