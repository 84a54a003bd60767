// File reads the same on every host: built on the host family's one read.
#include "virari/host/file.h"

namespace virari::host {

IoResult read_full(FileHandle h, void* buf, std::size_t len) {
    char* p = static_cast<char*>(buf);
    std::size_t done = 0;
    while (done < len) {
        const IoResult r = read_some(h, p + done, len - done);
        done += r.done;
        if (r.error != 0 || r.done == 0) return {done, r.error};
    }
    return {done, 0};
}

}  // namespace virari::host
