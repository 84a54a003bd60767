// The current directory, as the guest's directory listing sees it: plain entries only.
#pragma once

#include <cstddef>
#include <cstdint>

namespace virari::host {

constexpr std::size_t DIR_NAME_MAX = 259;  // longest name handed back, without its terminator

// Walks the current directory in the order the host gives its entries, skipping every entry
// that is a directory (".", ".." and subdirectories, including symbolic links that lead to
// one), and numbers the rest 0, 1, 2, ...  When entry `index` exists, copies its name, cut to
// DIR_NAME_MAX bytes, with a terminating zero into `name` (DIR_NAME_MAX + 1 bytes) and returns
// true.  Returns false when there are fewer entries, when index is negative, or when the
// directory cannot be read.
bool nth_plain_entry(std::int64_t index, char* name);

}  // namespace virari::host
