// Which names a Windows host takes as exactly the entry of that name in a directory.
#pragma once

#include <string>

namespace virari::host {

// Whether Windows takes `component` (one name between separators) as exactly the entry of that
// name in its directory: not a drive or stream (':'), a device (CON, NUL, COM1, ... under any
// extension and in any case), a wildcard, a control character, or a name Windows rewrites
// (a trailing dot or space).
bool plain_component(const std::string& component);

}  // namespace virari::host
