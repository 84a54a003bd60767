#include "tools/asm/source.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <system_error>

namespace virari::tools::assembly {
namespace {

constexpr int MAX_INCLUDE_DEPTH = 16;

// The file named by a line `.include "PATH"` (an optional comment may follow), or "" when the
// line is something else; "\"" for a malformed one.  `col` receives the column of the directive.
std::string include_target(const std::string& line, int& col) {
    std::size_t i = line.find_first_not_of(" \t");
    if (i == std::string::npos || line.compare(i, 8, ".include") != 0) return "";
    if (i + 8 < line.size() && line[i + 8] != ' ' && line[i + 8] != '\t' && line[i + 8] != '"')
        return "";  // a longer name: not this directive
    col = int(i) + 1;
    std::size_t q = line.find_first_not_of(" \t", i + 8);
    if (q == std::string::npos || line[q] != '"') return "\"";
    const std::size_t close = line.find('"', q + 1);
    if (close == std::string::npos) return "\"";
    const std::size_t rest = line.find_first_not_of(" \t\r", close + 1);
    if (rest != std::string::npos && line[rest] != ';') return "\"";
    return line.substr(q + 1, close - q - 1);
}

bool is_absolute(const std::string& path) {
    return (!path.empty() && (path[0] == '/' || path[0] == '\\')) ||
           (path.size() > 1 && path[1] == ':');  // a drive letter
}

std::string folder_of(const std::string& file) {
    const std::size_t slash = file.find_last_of("/\\");
    return slash == std::string::npos ? "" : file.substr(0, slash + 1);
}

std::string join(const std::string& dir, const std::string& name) {
    if (dir.empty()) return name;
    const char last = dir.back();
    return last == '/' || last == '\\' ? dir + name : dir + "/" + name;
}

// One file's identity however it was named ("lib/f.s", "./lib/../lib/f.s"), for telling that
// it is included again.
std::string identity(const std::string& path) {
    std::error_code ec;
    const std::filesystem::path canonical = std::filesystem::weakly_canonical(path, ec);
    return ec ? path : canonical.string();
}

// The files read so far (by identity), each with the expanded line that first included it,
// and those being read right now (a file that includes itself is the depth limit's to report).
struct Includes {
    std::map<std::string, int> first_line;
    std::vector<std::string> open;
    int repeats = 0;  // how many of the open files are themselves included again
};

void expand(std::string_view text, const std::string& file, int depth,
            const std::vector<std::string>& include_dirs, Includes& seen, Source& out);

// Reads the file that an `.include` line at expanded line `here` names and expands it.
void include_file(const std::string& target, const std::string& file, int here, int col, int depth,
                  const std::vector<std::string>& include_dirs, Includes& seen, Source& out) {
    // Beside the including file first, then along the include folders.
    std::vector<std::string> candidates;
    if (is_absolute(target)) {
        candidates.push_back(target);
    } else {
        candidates.push_back(folder_of(file) + target);
        for (const std::string& dir : include_dirs) candidates.push_back(join(dir, target));
    }
    std::string body, reason, first_reason;
    const std::string* found = nullptr;
    for (const std::string& path : candidates) {
        if (read_text_file(path, body, reason)) {
            found = &path;
            break;
        }
        if (first_reason.empty()) first_reason = reason;
    }
    if (!found) {
        out.diags.push_back({here, col, "cannot open '" + target + "': " + first_reason});
        out.missing_include = true;
        return;
    }
    const std::string id = identity(*found);
    const bool reading = std::find(seen.open.begin(), seen.open.end(), id) != seen.open.end();
    const auto [before, first] = seen.first_line.emplace(id, here);
    const bool repeat = !first && !reading;
    if (repeat && seen.repeats == 0) {  // once, not again for each file the repeat includes
        // Legal, but its labels are then defined twice: almost never what was meant.
        const SourceLine& at = out.origins[std::size_t(before->second) - 1];
        out.diags.push_back({here, col,
                             "'" + target + "' is included a second time (first at " + at.file +
                                 ":" + std::to_string(at.line) + ")",
                             true});
    }
    seen.open.push_back(id);
    seen.repeats += repeat;
    expand(body, *found, depth + 1, include_dirs, seen, out);
    seen.repeats -= repeat;
    seen.open.pop_back();
}

void expand(std::string_view text, const std::string& file, int depth,
            const std::vector<std::string>& include_dirs, Includes& seen, Source& out) {
    int line_no = 0;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        ++line_no;
        std::string line(text.substr(start, end - start));
        start = end + 1;
        int col = 1;
        const std::string target = include_target(line, col);
        out.origins.push_back({file, line_no, line, depth});
        if (target.empty()) {
            out.lines.push_back(std::move(line));
            continue;
        }
        out.lines.emplace_back();
        const int here = int(out.lines.size());
        if (target == "\"") {
            out.diags.push_back(
                {here, col, ".include takes one quoted file name: .include \"PATH\""});
            continue;
        }
        if (depth >= MAX_INCLUDE_DEPTH) {
            out.diags.push_back({here, col, "includes nest too deeply"});
            continue;
        }
        include_file(target, file, here, col, depth, include_dirs, seen, out);
    }
}

}  // namespace

bool read_text_file(const std::string& path, std::string& text, std::string& error) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        error = std::strerror(errno);
        return false;
    }
    text.clear();
    char buf[65536];
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    const bool failed = std::ferror(f) != 0;
    const int saved = errno;
    std::fclose(f);
    if (failed) {
        error = std::strerror(saved ? saved : EIO);
        return false;
    }
    return true;
}

Source expand_source(std::string_view text, const std::string& file,
                     const std::vector<std::string>& include_dirs) {
    Source out;
    Includes seen;
    seen.open.push_back(identity(file));
    expand(text, file, 0, include_dirs, seen, out);
    return out;
}

}  // namespace virari::tools::assembly
