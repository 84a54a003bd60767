#include "virari/host/confine_process.h"

namespace virari::host {

// Windows has no counterpart of Landlock and seccomp that a process can put on itself once
// started: there the runner's own checks are the only wall.
std::string confine_process(const ProcessConfinement&) {
    return "";
}

}  // namespace virari::host
