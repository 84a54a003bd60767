// What virari-asm and virari-dis share on their command lines: the version, standard input and
// output as files, and the folder of the installed include library.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace virari::tools {

// `path` with its extension (if its last part has one) replaced by `extension` (".zre", ".map"),
// or with `extension` added.
std::string with_extension(const std::string& path, const char* extension);

// "NAME 1.1\n": the tools carry the runner's version.
std::string version_line(const char* name);

// Puts a console stream into binary mode where the host distinguishes (Windows).
void set_binary(std::FILE* stream);

// Reads all of standard input, in binary mode.  False on a read error.
bool read_stdin(std::vector<std::uint8_t>& bytes);

// The include library of this installation: the folder VIRARI_INCLUDE names when it is set;
// else share/virari/include beside the bin folder the program runs from, or an include folder
// beside the program itself (the Windows zip); else the folder the build was configured to
// install it to.
std::string installed_include_dir();

}  // namespace virari::tools
