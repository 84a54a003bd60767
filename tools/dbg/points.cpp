// Breakpoints, watchpoints and catchpoints: setting them, and the commands that change them
// by number (delete, enable, disable, condition, ignore, commands).
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "tools/dbg/session.h"
#include "tools/dbg/syscall_text.h"
#include "virari/sys/syscall.h"

namespace virari::dbg {

namespace {

bool all_digits(const std::string& t) {
    return !t.empty() && std::all_of(t.begin(), t.end(), [](char c) { return std::isdigit(c); });
}

}  // namespace

// Where " if " starts the condition of a break command, or npos.
std::size_t Session::condition_start(const std::string& arg) {
    for (std::size_t at = arg.find("if"); at != std::string::npos; at = arg.find("if", at + 1)) {
        const bool before = at == 0 || std::isspace(static_cast<unsigned char>(arg[at - 1]));
        const bool after = at + 2 == arg.size() ||
                           std::isspace(static_cast<unsigned char>(arg[at + 2])) ||
                           arg[at + 2] == '(';
        if (before && after) return at;
    }
    return std::string::npos;
}

// A condition whose form is wrong is refused when it is given; one that cannot be read at some
// crossing (memory out of reach, a division by zero) stops the guest there and says why.
bool Session::condition_ok(const std::string& condition) {
    u32 v = 0;
    std::string err;
    if (eval(condition, v, err) || err.rfind("Cannot access", 0) == 0 || err == "Division by zero")
        return true;
    std::printf("%s\n", err.c_str());
    return false;
}

void Session::add_point(Breakpoint b) {
    b.number = next_number++;
    points.push_back(std::move(b));
}

// break LOCATION [if EXPR]: the condition is checked now for its form, and at every crossing
// for its value.
void Session::cmd_break(const std::string& arg, bool temporary) {
    std::string where = arg, condition;
    if (const std::size_t cut = condition_start(arg); cut != std::string::npos) {
        where = arg.substr(0, cut);
        condition = trim(arg.substr(cut + 2));
    }
    u32 addr = 0;
    std::string err;
    if (!location(where, addr, err)) return (void)std::printf("%s\n", err.c_str());
    if (!condition.empty() && !condition_ok(condition)) return;
    Breakpoint b{};
    b.kind = Breakpoint::Break;
    b.temporary = temporary;
    b.addr = addr;
    b.condition = condition;
    add_point(b);
    std::printf("%s %d at %s\n", temporary ? "Temporary breakpoint" : "Breakpoint",
                points.back().number, describe(addr).c_str());
}

// watch ADDRESS[,LENGTH]; gdb's "watch *ADDRESS" names the same bytes.
void Session::cmd_watch(const std::string& arg) {
    const std::size_t comma = arg.find(',');
    u32 addr = 0, length = 4;
    std::string err;
    const std::string where = trim(arg.substr(0, comma));
    if (!eval(!where.empty() && where[0] == '*' ? where.substr(1) : where, addr, err))
        return (void)std::printf("%s\n", err.c_str());
    if (comma != std::string::npos && !eval(arg.substr(comma + 1), length, err))
        return (void)std::printf("%s\n", err.c_str());
    if (length == 0 || length > MAX_WATCH_BYTES)
        return (void)std::printf("A watchpoint covers 1 to %u bytes.\n", MAX_WATCH_BYTES);
    if (!guest_ok(m, addr, length))
        return (void)std::printf("Cannot watch %s: outside guest memory.\n", hex8(addr).c_str());
    Breakpoint b{};
    b.kind = Breakpoint::Watch;
    b.addr = addr;
    b.length = length;
    b.old = bytes(addr, length);
    add_point(b);
    std::printf("Watchpoint %d: %s,%u\n", points.back().number, hex8(addr).c_str(), length);
}

void Session::cmd_catch(const std::string& arg) {
    std::istringstream words(arg);
    std::string word;
    if (!(words >> word) || word != "syscall")
        return (void)std::printf("Usage: catch syscall [NAME|NUMBER]...\n");
    std::vector<int> calls;
    while (words >> word) {
        const int n = syscall_number(word);
        if (n < 0) return (void)std::printf("Unknown system call '%s'.\n", word.c_str());
        calls.push_back(n);
    }
    if (calls.empty()) calls.push_back(-1);
    for (int call : calls) {
        Breakpoint b{};
        b.kind = Breakpoint::Catch;
        b.call = call;
        add_point(b);
        std::printf("Catchpoint %d (%s)\n", points.back().number,
                    call < 0 ? "any system call" : syscall_name(u32(call)));
    }
}

// The breakpoints a list names: numbers and ranges N-M; every one when the list is empty.
// False, with the reason shown, when a word is neither.
bool Session::numbered(const std::string& list, std::vector<Breakpoint*>& out) {
    std::istringstream words(list);
    std::string word;
    bool any = false;
    while (words >> word) {
        any = true;
        const std::size_t dash = word.find('-');
        const std::string first = word.substr(0, dash);
        const std::string last = dash == std::string::npos ? first : word.substr(dash + 1);
        if (!all_digits(first) || !all_digits(last) || first.size() > 9 || last.size() > 9) {
            std::printf("Bad breakpoint number '%s'.\n", word.c_str());
            return false;
        }
        const int from = std::atoi(first.c_str()), to = std::atoi(last.c_str());
        bool found = false;
        for (Breakpoint& b : points)
            if (b.number >= from && b.number <= to) {
                out.push_back(&b);
                found = true;
            }
        if (!found) std::printf("No breakpoint number %s.\n", word.c_str());
    }
    if (!any)
        for (Breakpoint& b : points) out.push_back(&b);
    return true;
}

void Session::cmd_delete(const std::string& arg) {
    std::vector<Breakpoint*> chosen;
    if (!numbered(arg, chosen)) return;
    std::erase_if(points, [&](const Breakpoint& b) {
        return std::find(chosen.begin(), chosen.end(), &b) != chosen.end();
    });
}

void Session::cmd_enable(const std::string& arg, bool on) {
    std::vector<Breakpoint*> chosen;
    if (!numbered(arg, chosen)) return;
    for (Breakpoint* b : chosen) {
        // A watchpoint enabled again compares with the bytes as they are now.
        if (on && !b->enabled && b->kind == Breakpoint::Watch) b->old = bytes(b->addr, b->length);
        b->enabled = on;
    }
}

// The one breakpoint the first word of `arg` names; the rest of it in `rest`.
Breakpoint* Session::one_point(const std::string& arg, std::string& rest) {
    std::istringstream words(arg);
    std::string word;
    if (!(words >> word)) {
        std::printf("Argument required (breakpoint number).\n");
        return nullptr;
    }
    std::getline(words, rest);
    rest = trim(rest);
    if (!all_digits(word) || word.size() > 9) {
        std::printf("Bad breakpoint number '%s'.\n", word.c_str());
        return nullptr;
    }
    const int n = std::atoi(word.c_str());
    for (Breakpoint& b : points)
        if (b.number == n) return &b;
    std::printf("No breakpoint number %d.\n", n);
    return nullptr;
}

void Session::cmd_condition(const std::string& arg) {
    std::string condition;
    Breakpoint* b = one_point(arg, condition);
    if (!b) return;
    if (b->kind != Breakpoint::Break)
        return (void)std::printf("Only breakpoints take a condition.\n");
    if (condition.empty()) {
        b->condition.clear();
        return (void)std::printf("Breakpoint %d now unconditional.\n", b->number);
    }
    if (condition_ok(condition)) b->condition = condition;
}

void Session::cmd_ignore(const std::string& arg) {
    std::string count;
    Breakpoint* b = one_point(arg, count);
    if (!b) return;
    u32 n = 0;
    std::string err;
    if (count.empty())
        return (void)std::printf("Second argument (specified ignore-count) is missing.\n");
    if (!eval(count, n, err)) return (void)std::printf("%s\n", err.c_str());
    b->ignore = std::int32_t(n) < 0 ? 0 : int(n);
    if (b->ignore == 0)
        std::printf("Will stop next time breakpoint %d is reached.\n", b->number);
    else
        std::printf("Will ignore next %d crossing%s of breakpoint %d.\n", b->ignore,
                    b->ignore == 1 ? "" : "s", b->number);
}

// commands [N]: the lines up to "end" become breakpoint N's list (the last one set without N);
// they are read by fill_commands from wherever the commands come from.
void Session::cmd_commands(const std::string& arg) {
    std::string rest;
    Breakpoint* b = nullptr;
    if (trim(arg).empty()) {
        if (points.empty()) return (void)std::printf("No breakpoints specified.\n");
        b = &points.back();
    } else {
        b = one_point(arg, rest);
    }
    if (!b) return;
    filling = b->number;
    filled.clear();
}

// One line of a list being read; "end" closes it.
void Session::fill_commands(const std::string& line) {
    const std::string t = trim(line);
    if (t != "end") return filled.push_back(t);
    for (Breakpoint& b : points)
        if (b.number == filling) b.commands = filled;
    filling = 0;
    filled.clear();
}

void Session::info_breakpoints() {
    if (points.empty()) return (void)std::printf("No breakpoints or watchpoints.\n");
    std::printf("Num  Type        Disp  Enb  What\n");
    for (const Breakpoint& b : points) {
        std::string what;
        const char* type = "breakpoint";
        if (b.kind == Breakpoint::Break) {
            what = describe(b.addr);
        } else if (b.kind == Breakpoint::Watch) {
            type = "watchpoint";
            what = hex8(b.addr) + "," + std::to_string(b.length);
        } else {
            type = "catchpoint";
            what = b.call < 0 ? "any system call" : syscall_name(u32(b.call));
        }
        std::printf("%-4d %-11s %-5s %-4s %s\n", b.number, type, b.temporary ? "del" : "keep",
                    b.enabled ? "y" : "n", what.c_str());
        if (!b.condition.empty()) std::printf("     stop only if %s\n", b.condition.c_str());
        if (b.hits) std::printf("     hit %d time%s\n", b.hits, b.hits == 1 ? "" : "s");
        if (b.ignore)
            std::printf("     will ignore next %d crossing%s\n", b.ignore,
                        b.ignore == 1 ? "" : "s");
        for (const std::string& c : b.commands) std::printf("        %s\n", c.c_str());
    }
}

}  // namespace virari::dbg
