// The files a profile is written as: callgrind's format, folded stacks, a flame graph (SVG)
// and an lcov tracefile.  Each returns "" or why the file could not be written.
#pragma once

#include <string>

#include "virari/profile/collector.h"

namespace virari::profile {

enum class Event { INSTRUCTIONS, CYCLES };

// By the file's name: "*.folded" folded stacks, "*.svg" a flame graph, any other callgrind's
// format.  `event` is what folded stacks and the flame graph count; callgrind's file has both.
std::string write_profile(const Profile& p, const std::string& path, Event event);

std::string write_callgrind(const Profile& p, const std::string& path);
std::string write_folded(const Profile& p, const std::string& path, Event event);
std::string write_flame_graph(const Profile& p, const std::string& path, Event event);
// Line and function coverage of every program with a map, one record per source file.
std::string write_lcov(const Profile& p, const std::string& path);

// The text of folded stacks ("outer;inner;leaf COUNT", one line per distinct stack, sorted),
// shared by the folded file and the flame graph.
std::string folded_text(const Profile& p, Event event);

}  // namespace virari::profile
