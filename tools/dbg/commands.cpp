// The command line of virari-dbg: the commands, the scripts and the prompt.
#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>

#include "tools/common/debug_map.h"
#include "tools/common/tool_support.h"
#include "tools/dbg/gate.h"
#include "tools/dbg/session.h"
#include "tools/dbg/syscall_text.h"
#include "tools/dis/disassembler.h"
#include "virari/core/fault.h"
#include "virari/core/settings.h"
#include "virari/host/clock.h"
#include "virari/host/line_editor.h"
#include "virari/isa/vm32_isa.h"
#include "virari/isa/zr32_isa.h"
#include "virari/jit/engines.h"
#include "virari/loader/image.h"
#include "virari/loader/run_file.h"
#include "virari/loader/stats.h"
#include "virari/loader/zre.h"
#include "virari/sys/syscall.h"

namespace virari::dbg {

void Session::add_point(Breakpoint b) {
    b.number = next_number++;
    points.push_back(std::move(b));
}

void Session::cmd_break(const std::string& arg, bool temporary) {
    u32 addr = 0;
    std::string err;
    if (!location(arg, addr, err)) return (void)std::printf("%s\n", err.c_str());
    Breakpoint b{};
    b.kind = Breakpoint::Break;
    b.temporary = temporary;
    b.addr = addr;
    add_point(b);
    std::printf("%s %d at %s\n", temporary ? "Temporary breakpoint" : "Breakpoint",
                points.back().number, describe(addr).c_str());
}

void Session::cmd_watch(const std::string& arg) {
    const std::size_t comma = arg.find(',');
    u32 addr = 0, length = 4;
    std::string err;
    if (!eval(arg.substr(0, comma), addr, err)) return (void)std::printf("%s\n", err.c_str());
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

void Session::cmd_delete(const std::string& arg) {
    std::istringstream words(arg);
    std::string word;
    bool any = false;
    while (words >> word) {
        any = true;
        const int n = std::atoi(word.c_str());
        const auto it = std::find_if(points.begin(), points.end(),
                                     [&](const Breakpoint& b) { return b.number == n; });
        if (it == points.end())
            std::printf("No breakpoint number %s.\n", word.c_str());
        else
            points.erase(it);
    }
    if (!any) points.clear();
}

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

void Session::cmd_run(bool stop_at_entry) {
    if (!begin_run()) return;
    if (stop_at_entry) return show_stop();
    Goal g;
    // The entry itself may hold a breakpoint: look before the first step.
    if (stop_before()) return show_stop();
    resume(g);
}

std::uint64_t Session::count_arg(const std::string& arg) {
    const std::string t = trim(arg);
    if (t.empty()) return 1;
    const long long n = std::atoll(t.c_str());
    return n > 0 ? std::uint64_t(n) : 1;
}

void Session::help() {
    std::printf(
        "Commands:\n"
        "  run (r), start              start the program (again); start stops at the entry\n"
        "  continue (c)                run until a breakpoint, a watchpoint or the end\n"
        "  stepi (si) [N]              N instructions\n"
        "  step (s), next (n)          one source line; next runs over calls\n"
        "  finish (fin)                until the current frame returns\n"
        "  break (b), tbreak LOCATION  *ADDRESS, LABEL, FILE:LINE or LINE\n"
        "  watch ADDRESS[,LENGTH]      stop after the guest changes these bytes\n"
        "  catch syscall [NAME]...     stop at these system calls and their return\n"
        "  delete (d) [N]...           delete breakpoints (all without N)\n"
        "  info breakpoints (i b)      list breakpoints, watchpoints, catchpoints\n"
        "  info registers (i r)        the machine's registers and counts\n"
        "  info syscalls               the last system calls made\n"
        "  x/NFU ADDRESS               memory: F in x d u c s i, U in b h w\n"
        "  disassemble [FROM[,TO|+N]]  instructions, with labels and source lines\n"
        "  backtrace (bt)              the frames on the stack\n"
        "  display [EXPR|/FMT ADDR]    show at every stop; undisplay [N]\n"
        "  print (p) EXPR              $pc $sp $fp $acc $r0..$r15, numbers, labels\n"
        "  reverse-stepi (rsi) [N], reverse-continue (rc)   backwards, in a replay\n"
        "  quit (q)\n");
}

// Runs one command line; returns false at quit.
bool Session::command(const std::string& line) {
    std::string text = trim(line);
    if (text.empty() || text[0] == '#') return true;
    std::string name = text, arg;
    const std::size_t space = text.find_first_of(" \t/");
    if (space != std::string::npos) {
        name = text.substr(0, space);
        arg = text.substr(space);
        if (arg[0] != '/') arg = trim(arg);
    }
    auto is = [&](std::initializer_list<const char*> words) {
        for (const char* w : words)
            if (name == w) return true;
        return false;
    };
    if (is({"quit", "q"})) return false;
    const bool needs_memory = !is({"help", "h"});
    if (needs_memory && !loaded) {
        std::printf("No program loaded.\n");
        return true;
    }
    if (is({"run", "r"})) {
        cmd_run(false);
    } else if (is({"start"})) {
        cmd_run(true);
    } else if (is({"continue", "c", "cont"})) {
        resume(Goal{});
    } else if (is({"stepi", "si"})) {
        Goal g;
        g.kind = Goal::Steps;
        g.steps = count_arg(arg);
        resume(g);
    } else if (is({"step", "s"})) {
        cmd_step(false);
    } else if (is({"next", "n"})) {
        cmd_step(true);
    } else if (is({"finish", "fin"})) {
        cmd_finish();
    } else if (is({"break", "b", "br"})) {
        cmd_break(arg, false);
    } else if (is({"tbreak", "tb"})) {
        cmd_break(arg, true);
    } else if (is({"watch"})) {
        cmd_watch(arg);
    } else if (is({"catch"})) {
        cmd_catch(arg);
    } else if (is({"delete", "d"})) {
        cmd_delete(arg);
    } else if (is({"x"})) {
        examine(arg, true);
    } else if (is({"disassemble", "disas"})) {
        disassemble(arg);
    } else if (is({"backtrace", "bt", "where"})) {
        backtrace();
    } else if (is({"display"})) {
        cmd_display(arg);
    } else if (is({"undisplay"})) {
        cmd_undisplay(arg);
    } else if (is({"print", "p"})) {
        cmd_print(arg);
    } else if (is({"reverse-stepi", "rsi"})) {
        reverse_stepi(count_arg(arg));
    } else if (is({"reverse-continue", "rc"})) {
        reverse_continue();
    } else if (is({"help", "h"})) {
        help();
    } else if (is({"info", "i"})) {
        const std::string what = trim(arg);
        if (what == "registers" || what == "r" || what == "reg")
            info_registers();
        else if (what == "breakpoints" || what == "b" || what == "break" || what == "watchpoints")
            info_breakpoints();
        else if (what == "syscalls") {
            if (gate.recent.empty()) std::printf("No system calls yet.\n");
            for (const std::string& s : gate.recent) std::printf("%s\n", s.c_str());
        } else if (what == "display") {
            for (const Display& d : displays) std::printf("%d: %s\n", d.number, d.command.c_str());
        } else {
            std::printf("Undefined info command: \"%s\".  Try \"help\".\n", what.c_str());
        }
    } else {
        std::printf("Undefined command: \"%s\".  Try \"help\".\n", name.c_str());
    }
    std::fflush(stdout);
    return true;
}

bool Session::script(const std::string& path) {
    std::ifstream in(path);
    if (!in) {
        std::fprintf(stderr, "virari-dbg: cannot open %s\n", path.c_str());
        return true;
    }
    std::string line;
    while (std::getline(in, line))
        if (!command(line)) return false;
    return true;
}

// Commands from standard input: edited at the prompt, with a history, at a terminal; read
// as plain lines otherwise.
void Session::interactive() {
    const bool terminal = host::input_is_terminal();
    std::vector<std::string> history;
    std::string line;
    for (;;) {
        if (terminal ? !host::edit_line("(virari-dbg) ", history, line)
                     : !std::getline(std::cin, line))
            break;
        // An empty line repeats the last command, as at a terminal one expects.
        if (terminal && trim(line).empty()) {
            line = last_command;
        } else {
            last_command = line;
            if (terminal && (history.empty() || history.back() != line)) history.push_back(line);
        }
        if (!command(line)) break;
    }
}

int run_session(const SessionOptions& options) {
    Session s(options);
    const LoadError error = read_zre_file(options.program.c_str(), s.file);
    if (error != LoadError::None) {
        if (error != LoadError::Silent)
            std::fprintf(stderr, "virari: %s\n",
                         load_error_text(error, options.program.c_str(), 0).c_str());
        return 1;
    }
    for (const std::string& a : options.argv) s.arg_text.push_back(a);
    for (std::string& a : s.arg_text) s.args.push_back(a.data());
    s.args.push_back(nullptr);
    s.args.pop_back();

    const std::string map_path =
        options.map.empty() ? tools::with_extension(options.program, ".map") : options.map;
    if (!options.map.empty() || std::ifstream(map_path)) {
        const std::string why = read_map(map_path, s.map);
        if (!why.empty()) std::fprintf(stderr, "virari-dbg: %s\n", why.c_str());
        for (const auto& [addr, name] : s.map.labels) s.names.emplace(addr, name);
    }
    if (!s.load()) return 1;

    bool go_on = true;
    for (const std::string& sc : options.scripts) {
        go_on = sc.rfind("-ex ", 0) == 0 ? s.command(sc.substr(4)) : s.script(sc);
        if (!go_on) break;
    }
    if (options.scripts.empty()) s.interactive();
    if (s.loaded) free_guest_memory(s.m.mem, s.m.mem_size);
    return s.state == State::Ended ? (s.status < 0 ? 1 : s.status) : 0;
}

}  // namespace virari::dbg
