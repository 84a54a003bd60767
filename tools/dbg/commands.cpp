// The command line of virari-dbg: the commands, the scripts and the prompt.
#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>

#include "tools/common/tool_support.h"
#include "tools/dbg/gate.h"
#include "tools/dbg/session.h"
#include "tools/dbg/syscall_text.h"
#include "tools/dis/disassembler.h"
#include "virari/core/fault.h"
#include "virari/core/printable.h"
#include "virari/core/settings.h"
#include "virari/host/clock.h"
#include "virari/host/line_editor.h"
#include "virari/host/process.h"
#include "virari/host/wait_break.h"
#include "virari/isa/vm32_isa.h"
#include "virari/isa/zr32_isa.h"
#include "virari/jit/engines.h"
#include "virari/loader/image.h"
#include "virari/loader/run_file.h"
#include "virari/loader/stats.h"
#include "virari/loader/zre.h"
#include "virari/profile/debug_map.h"
#include "virari/sys/syscall.h"

namespace virari::dbg {

// Runs until the current frame returns. frame_return fills in the return address and stack pointer
// that make up the goal, and its failure means there is no caller to return to.
void Session::cmd_finish() {
    if (state != State::Stopped) return (void)std::printf("The program is not being run.\n");
    Goal g;
    g.kind = Goal::Return;
    if (!frame_return(g.ret_pc, g.ret_sp))
        return (void)std::printf("\"finish\" not meaningful in the outermost frame.\n");
    std::printf("Run till exit from %s\n", describe(m.pc).c_str());
    resume(g);
}

void Session::cmd_step(bool over) {
    if (state != State::Stopped) return (void)std::printf("The program is not being run.\n");
    Goal g;
    // The line the pc is on now goes into the goal before resuming, since the pc moves as soon as
    // the guest runs.
    if (map.lines.empty()) {
        g.kind = Goal::Steps;  // no line information: one instruction
        g.steps = 1;
    } else {
        g.kind = Goal::Line;
        g.over_calls = over;
        g.from = map.line_at(m.pc);
    }
    resume(g);
}

// With stop_at_entry the stop is shown before any instruction runs. Otherwise the guest goes on
// with a default Goal, the same one the continue command uses.
void Session::cmd_run(bool stop_at_entry) {
    if (!begin_run()) return;
    if (stop_at_entry) return show_stop();
    Goal g;
    // The entry itself may hold a breakpoint: look before the first step.
    if (stop_before()) return show_stop();
    resume(g);
}

// Reads a repeat count that is at least 1: empty text, words, zero and negative numbers all give
// 1. atoll stops at the first character that is no digit, so "5x" gives 5.
std::uint64_t Session::count_arg(const std::string& arg) {
    const std::string t = trim(arg);
    if (t.empty()) return 1;
    const long long n = std::atoll(t.c_str());
    return n > 0 ? std::uint64_t(n) : 1;
}

namespace {

using Handler = void (*)(Session&, const std::string&);

// One command: its name, the short names people type (gdb's), how it is written, one line for
// the list and more for help COMMAND.
struct CommandInfo {
    const char* name;
    const char* aliases;  // space-separated
    const char* usage;
    const char* summary;
    const char* details;
    Handler run;  // nullptr: quit
};

// Shared by stepi and nexti, which differ only in whether a call counts as one step.
void resume_steps(Session& s, const std::string& arg, bool over_calls) {
    Goal g;
    g.kind = Goal::Steps;
    g.steps = Session::count_arg(arg);
    g.over_calls = over_calls;
    s.resume(g);
}

// Declared ahead because the table below needs their addresses, while cmd_help itself reads the
// table.
void cmd_info(Session& s, const std::string& arg);
void cmd_help(Session& s, const std::string& arg);
void cmd_source(Session& s, const std::string& arg);

// Dispatch, help and completion all read this table, so a new command needs just one entry here.
// The order is the order of the help list and of the names in an "Ambiguous command" message. The
// lambdas capture nothing, which is what lets them convert to the plain function pointer Handler.
const CommandInfo COMMANDS[] = {
    {"run", "r", "run", "start the program (again)", "",
     [](Session& s, const std::string&) { s.cmd_run(false); }},
    {"start", "", "start", "start the program and stop at its entry", "",
     [](Session& s, const std::string&) { s.cmd_run(true); }},
    {"continue", "c cont", "continue", "run until a breakpoint, a watchpoint or the end",
     "Ctrl-C at the terminal stops the program and brings the prompt back.",
     [](Session& s, const std::string&) { s.resume(Goal{}); }},
    {"stepi", "si", "stepi [N]", "N instructions (1)", "",
     [](Session& s, const std::string& a) { resume_steps(s, a, false); }},
    {"nexti", "ni", "nexti [N]", "N instructions (1), a call counting as one", "",
     [](Session& s, const std::string& a) { resume_steps(s, a, true); }},
    {"step", "s", "step", "to the next source line, into calls",
     "Without line information, one instruction.",
     [](Session& s, const std::string&) { s.cmd_step(false); }},
    {"next", "n", "next", "to the next source line, over calls", "",
     [](Session& s, const std::string&) { s.cmd_step(true); }},
    {"finish", "fin", "finish", "until the current frame returns", "",
     [](Session& s, const std::string&) { s.cmd_finish(); }},
    {"break", "b br", "break LOCATION [if EXPR]", "stop before the instruction at LOCATION",
     "LOCATION is *ADDRESS (any expression), LABEL, FILE:LINE or a LINE of the current file.\n"
     "With \"if EXPR\" the guest stops there only when EXPR is not zero.",
     [](Session& s, const std::string& a) { s.cmd_break(a, false); }},
    {"tbreak", "tb", "tbreak LOCATION [if EXPR]", "a breakpoint deleted when first reached", "",
     [](Session& s, const std::string& a) { s.cmd_break(a, true); }},
    {"watch", "", "watch ADDRESS[,LENGTH]",
     "stop after the guest changes these bytes (4, at most 64)", "",
     [](Session& s, const std::string& a) { s.cmd_watch(a); }},
    {"catch", "", "catch syscall [NAME|NUMBER]...",
     "stop at these system calls and when they return", "",
     [](Session& s, const std::string& a) { s.cmd_catch(a); }},
    {"delete", "d", "delete [N|N-M]...", "delete breakpoints (all without N)", "",
     [](Session& s, const std::string& a) { s.cmd_delete(a); }},
    {"disable", "dis disa", "disable [N|N-M]...",
     "keep breakpoints but stop at them no more (all without a number)", "",
     [](Session& s, const std::string& a) { s.cmd_enable(a, false); }},
    {"enable", "", "enable [N|N-M]...", "stop at these breakpoints again (all without N)", "",
     [](Session& s, const std::string& a) { s.cmd_enable(a, true); }},
    {"condition", "", "condition N [EXPR]", "stop at breakpoint N only when EXPR is not zero",
     "Without EXPR the breakpoint stops every time again.",
     [](Session& s, const std::string& a) { s.cmd_condition(a); }},
    {"ignore", "", "ignore N COUNT", "pass breakpoint N COUNT times without stopping", "",
     [](Session& s, const std::string& a) { s.cmd_ignore(a); }},
    {"commands", "", "commands [N]", "commands run at each stop at breakpoint N (the last one set)",
     "The lines that follow, up to one saying \"end\", run in order after the stop is shown;\n"
     "a command that runs the program (continue, step...) ends the list.  A first line\n"
     "\"silent\" keeps the stop itself from being shown.",
     [](Session& s, const std::string& a) { s.cmd_commands(a); }},
    {"list", "l", "list [LOCATION]",
     "ten source lines around LOCATION (or the pc), or the next ten", "",
     [](Session& s, const std::string& a) { s.cmd_list(a); }},
    {"x", "", "x/NFU ADDRESS", "memory: F in x d u c s i, U in b h w", "",
     [](Session& s, const std::string& a) { s.examine(a, true); }},
    {"disassemble", "disas", "disassemble [FROM[,TO|,+N]]",
     "instructions, with labels and source lines", "",
     [](Session& s, const std::string& a) { s.disassemble(a); }},
    {"backtrace", "bt where", "backtrace [N]", "the frames on the stack (at most N, 64)", "",
     [](Session& s, const std::string& a) { s.backtrace(a); }},
    {"display", "", "display [EXPR|/FMT ADDRESS]", "show a value at every stop", "",
     [](Session& s, const std::string& a) { s.cmd_display(a); }},
    {"undisplay", "", "undisplay [N]", "stop showing display N (all without N)", "",
     [](Session& s, const std::string& a) { s.cmd_undisplay(a); }},
    {"print", "p", "print[/F] EXPR", "the value of an expression (F: x d u o t c)",
     "C's operators with C's precedence: unary - ~ ! * (a word in memory), {int} {short} {char} "
     "ADDR,\n"
     "* / %, + -, << >>, < <= > >=, == !=, &, ^, |, &&, ||, parentheses.  Values are 32-bit ints.\n"
     "Operands: numbers (0x for hexadecimal), 'c', $pc $sp $fp, $acc (TUQ-VM32), $r0..$r15 "
     "(ZR-32),\n"
     "labels and FILE:LINE.",
     [](Session& s, const std::string& a) { s.cmd_print(a); }},
    {"set", "", "set $REGISTER = EXPR | set {int|short|char} ADDR = EXPR",
     "change a register or guest memory", "set *ADDR = EXPR writes a word.",
     [](Session& s, const std::string& a) { s.cmd_set(a); }},
    {"info", "i", "info registers|breakpoints|syscalls|display",
     "registers, breakpoints, the last system calls, displays", "", cmd_info},
    {"reverse-stepi", "rsi", "reverse-stepi [N]", "back N instructions, in a replay", "",
     [](Session& s, const std::string& a) { s.reverse_stepi(Session::count_arg(a)); }},
    {"reverse-continue", "rc", "reverse-continue",
     "back to the last breakpoint passed, in a replay", "",
     [](Session& s, const std::string&) { s.reverse_continue(); }},
    {"source", "", "source FILE", "run the commands in FILE", "", cmd_source},
    {"help", "h", "help [COMMAND]", "the commands, or one of them", "", cmd_help},
    {"quit", "q", "quit", "leave the debugger", "", nullptr},
};

// Compares whole short names, not prefixes; a command with no short names matches nothing.
bool has_alias(const CommandInfo& c, const std::string& word) {
    std::istringstream names(c.aliases);
    std::string alias;
    while (names >> alias)
        if (alias == word) return true;
    return false;
}

// The command `word` names: its name, a short name, or the start of exactly one name.
const CommandInfo* find_command(const std::string& word, std::string& err) {
    // Exact names and short names win over prefixes, so "s" is step although start, stepi, set and
    // source begin with it too.
    for (const CommandInfo& c : COMMANDS)
        if (word == c.name || has_alias(c, word)) return &c;
    // Second pass, by prefix: "cond" finds only condition, while "di" fits disable, disassemble
    // and display and is refused as ambiguous.
    std::vector<const CommandInfo*> found;
    for (const CommandInfo& c : COMMANDS) {
        bool starts = std::string(c.name).rfind(word, 0) == 0;
        // Short names may be shortened too, so "whe" reaches backtrace through where. A command is
        // added once however many of its names match, so the size of found counts commands and not
        // names.
        std::istringstream names(c.aliases);
        for (std::string alias; names >> alias;) starts = starts || alias.rfind(word, 0) == 0;
        if (starts) found.push_back(&c);
    }
    if (found.size() == 1) return found[0];
    if (found.empty()) {
        err = "Undefined command: \"" + word + "\".  Try \"help\".";
    } else {
        err = "Ambiguous command \"" + word + "\":";
        for (std::size_t i = 0; i < found.size(); ++i)
            err += std::string(i ? ", " : " ") + found[i]->name;
        err += ".";
    }
    return nullptr;
}

// Read by both cmd_info and the Tab completion, so a topic added here also needs its branch in
// cmd_info.
const char* const INFO_TOPICS[] = {"registers", "breakpoints", "watchpoints", "syscalls",
                                   "display"};

void cmd_info(Session& s, const std::string& arg) {
    const std::string what = trim(arg);
    std::vector<std::string> found;
    // An empty argument would be a prefix of every topic; skipping it makes a bare "info" report
    // an undefined command instead of an ambiguous one.
    for (const char* topic : INFO_TOPICS)
        if (!what.empty() && std::string(topic).rfind(what, 0) == 0) found.push_back(topic);
    if (what == "r" || what == "reg") found = {"registers"};
    if (what == "b" || what == "break") found = {"breakpoints"};
    if (found.size() != 1)
        return (void)std::printf("%s info command: \"%s\".  Try \"help\".\n",
                                 found.empty() ? "Undefined" : "Ambiguous", what.c_str());
    if (found[0] == "registers") return s.info_registers();
    // Watchpoints are listed together with the breakpoints, so both topics lead to the same
    // output.
    if (found[0] == "breakpoints" || found[0] == "watchpoints") return s.info_breakpoints();
    if (found[0] == "syscalls") {
        if (gate.recent.empty()) std::printf("No system calls yet.\n");
        for (const std::string& line : gate.recent) std::printf("%s\n", line.c_str());
        return;
    }
    // Only "display" is left here, as the other four topics have returned above.
    for (const Display& d : s.displays) std::printf("%d: %s\n", d.number, d.command.c_str());
}

void cmd_help(Session&, const std::string& arg) {
    const std::string word = trim(arg);
    if (word.empty()) {
        std::printf("Commands (any unique start of a name will do):\n");
        for (const CommandInfo& c : COMMANDS) {
            std::string names = c.usage;
            if (*c.aliases) names += std::string(" (") + c.aliases + ")";
            // Names wider than the 34-character column get a line of their own, and the summary
            // goes on the next line behind an empty padded field, so all summaries stay aligned.
            // The usage text of info alone is 43 characters long.
            if (names.size() > 34) {
                std::printf("  %s\n  %-34s %s\n", names.c_str(), "", c.summary);
            } else {
                std::printf("  %-34s %s\n", names.c_str(), c.summary);
            }
        }
        return;
    }
    std::string err;
    const CommandInfo* c = find_command(word, err);
    if (!c) return (void)std::printf("%s\n", err.c_str());
    // Summaries are stored in lower case without a full stop to suit the list, so the first letter
    // is raised and a stop added here: "leave the debugger" prints as "Leave the debugger."
    std::printf("%s\n%s%s.\n", c->usage, std::string(1, char(std::toupper(c->summary[0]))).c_str(),
                c->summary + 1);
    if (*c->aliases) std::printf("Also: %s.\n", c->aliases);
    if (*c->details) std::printf("%s\n", c->details);
}

void cmd_source(Session& s, const std::string& arg) {
    const std::string path = trim(arg);
    if (path.empty()) return (void)std::printf("source: a file name is needed.\n");
    // The result can be dropped because script also records a quit in quit_asked, which execute
    // checks after the handler returns.
    s.script(path);
}

}  // namespace

void Session::cmd_set(const std::string& arg) {
    std::string text = trim(arg);
    // Accepts gdb's longer spelling: "set var $sp = 0" is handled as "set $sp = 0". Both words are
    // followed by the first space in the text, so cutting there works for either.
    if (text.rfind("var ", 0) == 0 || text.rfind("variable ", 0) == 0)
        text = trim(text.substr(text.find(' ')));
    std::string err;
    if (!assign(text, err)) std::printf("%s\n", err.c_str());
}

// Runs one command line; returns false at quit.
bool Session::command(const std::string& line) {
    // While a breakpoint's command list is being entered, lines are collected and not run, so even
    // "quit" does not leave the debugger here.
    if (filling) {
        fill_commands(line);
        return true;
    }
    const bool go_on = execute(line);
    std::fflush(stdout);
    // After a quit the breakpoint commands are not run, because && stops at the first false.
    return go_on && run_point_commands();
}

// Runs one line without looking at breakpoint commands; command and run_point_commands build on
// it. Errors are printed and still return true, so that only quitting ends the session.
bool Session::execute(const std::string& line) {
    std::string text = trim(line);
    if (text.empty() || text[0] == '#') return true;
    std::string name = text, arg;
    // A slash ends the name as well, so "x/4xw $sp" splits into "x" and "/4xw $sp". "x /4xw $sp"
    // gives the same argument after trimming, and the handlers see one form.
    const std::size_t space = text.find_first_of(" \t/");
    if (space != std::string::npos) {
        name = text.substr(0, space);
        arg = text.substr(space);
        if (arg[0] != '/') arg = trim(arg);
    }
    std::string err;
    const CommandInfo* c = find_command(name, err);
    if (!c) return std::printf("%s\n", err.c_str()), true;
    // Must come before the call below, as the entry for quit has no handler to call.
    if (!c->run) return false;
    // Without a program only help and quit work; quit has already returned above.
    if (!loaded && c->run != cmd_help) return std::printf("No program loaded.\n"), true;
    c->run(*this, arg);
    // Handlers return nothing, so a quit met inside a sourced file comes back through this flag.
    return !quit_asked;
}

// The commands of the breakpoint the guest stopped at; again after each stop they lead to.
bool Session::run_point_commands() {
    // A listed command such as source leads back here through script and command. The guard makes
    // that inner call return at once and leaves any new stop to the outer loop, so the lists run
    // one after another and not nested.
    if (in_point_commands) return true;
    in_point_commands = true;
    bool go_on = true;
    while (go_on && stopped_by && state == State::Stopped) {
        // Cleared before the list runs, so the loop goes round again only if a command in the list
        // leads to another breakpoint stop.
        stopped_by = 0;
        // Moved into a local, so that the loop walks a list that stays the same even if a command
        // brings a new stop with commands of its own.
        const std::vector<std::string> list = std::move(stop_commands);
        const std::uint64_t shown = stops_shown;
        for (const std::string& line : list) {
            // "silent" is a mark and not a command; execute would report it as undefined.
            if (line == "silent") continue;
            go_on = execute(line);
            std::fflush(stdout);
            // A changed count means the guest ran and stopped again, so the rest of this list no
            // longer applies. With "continue" followed by "print $sp", the print is dropped once
            // continue has led to a new stop.
            if (!go_on || stops_shown != shown || state != State::Stopped) break;
        }
    }
    in_point_commands = false;
    return go_on;
}

// The commands in a file (-x FILE, source FILE).  Returns false at quit.
bool Session::script(const std::string& path) {
    constexpr int MAX_SOURCE_DEPTH = 16;
    std::ifstream in(path);
    if (!in) {
        std::printf("%s: %s.\n", printable(path).c_str(), std::strerror(errno));
        // A file that cannot be opened is only reported; returning false would end the session.
        return true;
    }
    // Keeps a file that sources itself from recursing without end. Sixteen files may be open
    // inside one another, and the seventeenth is refused.
    if (source_depth >= MAX_SOURCE_DEPTH) {
        std::printf("%s: sources nested more than %d deep.\n", path.c_str(), MAX_SOURCE_DEPTH);
        return true;
    }
    ++source_depth;
    // Each line goes through command and not execute, so a file can fill breakpoint command lists
    // and have them run at stops.
    std::string line;
    bool go_on = true;
    while (go_on && std::getline(in, line)) go_on = command(line);
    --source_depth;
    // The return value is lost when cmd_source is the caller, so the quit is also recorded for
    // execute to find.
    if (!go_on) quit_asked = true;
    return go_on;
}

// What Tab may complete the last word of `before` (the line up to the cursor) to.
std::vector<std::string> Session::completions(const std::string& before) const {
    // Splits at the last blank: "break ma" gives the word "ma" and the head "break". With no
    // blank, the command name itself is being completed.
    const std::size_t cut = before.find_last_of(" \t");
    const std::string word = cut == std::string::npos ? before : before.substr(cut + 1);
    const std::string head = cut == std::string::npos ? "" : trim(before.substr(0, cut));
    std::vector<std::string> words;
    std::string first = head.substr(0, head.find_first_of(" \t"));
    std::string err;
    // Resolved the same way as when the command is run, so "i re" completes to registers just as
    // "info re" does.
    const CommandInfo* c = first.empty() ? nullptr : find_command(first, err);
    // Comparing head with first limits command names to the first argument of help.
    if (head.empty() || (c && std::string(c->name) == "help" && head == first)) {
        for (const CommandInfo& k : COMMANDS) words.push_back(k.name);
    } else if (c && std::string(c->name) == "info") {
        for (const char* topic : INFO_TOPICS) words.push_back(topic);
    } else if (c && std::string(c->name) == "catch") {
        // The first argument of catch can only be "syscall"; from the second on, the names of
        // system calls are offered. Numbers for which syscall_name returns null are passed over.
        if (head == first)
            words.push_back("syscall");
        else
            for (u32 n = 0; n < 256; ++n)
                if (const char* call = syscall_name(n)) words.push_back(call);
    } else {
        // Every other command is offered registers and labels, which fit both expressions and
        // locations.
        for (const char* r : {"$pc", "$sp", "$fp"}) words.push_back(r);
        if (zr32())
            for (int i = 0; i < 16; ++i) words.push_back("$r" + std::to_string(i));
        else
            words.push_back("$acc");
        for (const auto& [label, addr] : map.by_name) words.push_back(label);
    }
    std::vector<std::string> out;
    // One leading *, { or ( is set aside for the comparison and put back in the result, so "*ma"
    // can complete to "*main".
    const std::size_t skip = word.find_first_of("*{(") == 0 ? 1 : 0;  // break *la<Tab>
    for (const std::string& w : words)
        if (w.rfind(word.substr(skip), 0) == 0) out.push_back(word.substr(0, skip) + w);
    // unique removes only equal neighbours, so the sort has to come first.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// Commands from standard input: edited at the prompt, with a history and completion, at a
// terminal; read as plain lines otherwise.  Ctrl-C stops a running guest, not the debugger.
void Session::interactive() {
    // Decides between the line editor and plain reading, and also whether empty lines repeat,
    // history is kept and the hint for command lists is shown.
    const bool terminal = host::input_is_terminal();
    host::catch_interrupts();
    std::vector<std::string> history;
    std::string line;
    const host::Completer complete = [this](const std::string& before) {
        return completions(before);
    };
    for (;;) {
        const char* prompt = filling ? ">" : "(virari-dbg) ";
        if (terminal ? !host::edit_line(prompt, history, line, complete)
                     : !std::getline(std::cin, line))
            break;
        // A Ctrl-C typed at the prompt is no request to stop, nor to break a wait.
        (void)host::interrupt_requested();
        (void)host::take_wait_break();
        // An empty line repeats the last command, as at a terminal one expects.
        if (terminal && trim(line).empty() && !filling) {
            // Empty lines repeat only at a terminal and outside a command list. Lines typed into a
            // list are not remembered either, so an empty line after "end" repeats the commands
            // line that opened the list.
            line = last_command;
        } else if (!filling) {
            last_command = line;
        }
        // Repeating a command does not add a second copy right after the first in the history.
        if (terminal && !trim(line).empty() && (history.empty() || history.back() != line))
            history.push_back(line);
        // Noted before the command runs, so the hint below appears only for the line that opened a
        // list and not for each line added to it. By then filling holds the number of the
        // breakpoint.
        const bool opening = !filling;
        if (!command(line)) break;
        if (terminal && opening && filling)
            std::printf(
                "Type commands for breakpoint %d, one per line.\n"
                "End with a line saying just \"end\".\n",
                filling);
    }
}

// Opens the program, runs the scripts in order or else the prompt, and returns the exit status of
// the debugger. A failed open gives 1.
int run_session(const SessionOptions& options) {
    Session s(options);
    if (!s.open()) return 1;
    bool go_on = true;
    for (const std::string& sc : options.scripts) {
        // An entry starting with "-ex " is a command to run, and any other entry is a file name.
        // Files are tried here first, so that one that cannot be opened is reported on standard
        // error and skipped while the rest still run.
        if (sc.rfind("-ex ", 0) != 0 && !std::ifstream(sc)) {
            std::fprintf(stderr, "virari-dbg: cannot open %s\n", printable(sc).c_str());
            continue;
        }
        // substr(4) removes the "-ex " mark, so "-ex run" runs "run".
        go_on = sc.rfind("-ex ", 0) == 0 ? s.command(sc.substr(4)) : s.script(sc);
        if (!go_on) break;
    }
    // The prompt appears only when no scripts were given, so a session with scripts ends after the
    // last of them even without batch.
    if (options.scripts.empty() && !options.batch) s.interactive();
    if (s.loaded) free_guest_memory(s.m.mem, s.m.mem_size);
    // A guest that ran to its end passes on its status, with a negative one turned into 1. Leaving
    // while it is stopped or was never started gives 0.
    return s.state == State::Ended ? (s.status < 0 ? 1 : s.status) : 0;
}

}  // namespace virari::dbg
