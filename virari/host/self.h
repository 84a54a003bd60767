// Where this program is, what its environment says and how its standard streams carry bytes:
// for tools that find their own data wherever they are unpacked and read or write files on
// standard input and output.
#pragma once

#include <cstdio>
#include <string>

namespace virari::host {

// The full path of the running executable, links resolved where the host resolves them; ""
// when the host cannot tell.
std::string executable_path();

// The value of the environment variable `name`, or "" when it is not set.
std::string environment(const char* name);

// Makes `stream` carry bytes unchanged where the host translates line ends (Windows).
void set_binary_mode(std::FILE* stream);

}  // namespace virari::host
