// A debugging session: one guest program under the debugger's commands.
#pragma once

#include <string>
#include <vector>

namespace virari::dbg {

struct SessionOptions {
    std::string program;               // the ZRE file
    std::vector<std::string> argv;     // the guest's arguments, argv[0] the program path
    std::string map;                   // the map to read; "" for the one beside the program
    std::vector<std::string> scripts;  // -x FILE and -ex COMMAND in order; "-ex " prefixes commands
    bool replaying = false;            // the system calls come from a record log
};

// Runs the commands (the scripts, else standard input) and returns the process status: the
// guest's status when it ended, 0 otherwise, 1 when the program cannot be loaded.
int run_session(const SessionOptions& options);

}  // namespace virari::dbg
