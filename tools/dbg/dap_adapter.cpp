// The debug adapter's requests and its run control: the lifecycle requests and those that run
// the guest, which runs on the command line's session, so that a run under an editor is the
// very run one gets at the prompt.
#include "tools/dbg/dap_adapter.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "tools/dbg/syscall_text.h"
#include "virari/core/settings.h"
#include "virari/host/stdio_divert.h"
#include "virari/loader/zre.h"

namespace virari::dbg {

namespace {

// Serves an editor's debug requests by turning them into commands of the command line's session
// and turning the session's stops back into events. serve_dap takes one message at a time; handle
// checks it, dispatch picks its handler, and the reply goes out before the action the handler left
// in after_reply, which is where the guest runs. A motion passes through run: sync_points hands
// the client's points to the session, perform issues the command, verdict is asked at points on
// the way, and report sends the outcome. One Adapter holds the state they share, and initialize,
// launch and configurationDone must come in that order.
Adapter* console_adapter = nullptr;  // for the gate's console hook

// Descriptor 2 goes to the client as stderr, any other as stdout. The text is built from the
// length, so zero bytes in the guest's output do not cut it short.
void guest_console(int fd, const std::uint8_t* bytes, std::uint32_t length) {
    if (console_adapter)
        dap_output(*console_adapter, fd == 2 ? "stderr" : "stdout",
                   std::string(reinterpret_cast<const char*>(bytes), length));
}

// ---------------------------------------------------------------------------------------------
// Running the guest

std::string session_text() {
    // The session prints its answers to standard output, which serve_dap has diverted; callers
    // count on getting here just what was printed since the last call.
    return host::take_diverted_output();
}

// Runs a command of the command line; its text goes to the client's console.
void command(Adapter& a, const std::string& line) {
    session_command(*a.link, line);
    const std::string text = session_text();
    if (!text.empty()) dap_output(a, "console", text);
}

// The client's breakpoints made the session's again (they are few; the session numbers them
// anew each time): one each, with its condition, so that the session weighs the conditions
// wherever the guest goes (steps, reverse runs) and asks the adapter (verdict) only about what
// is the client's own, the hit counts and log messages.  A stop names the session's number,
// which its confirmation tells.
void sync_points(Adapter& a) {
    // Points go over just before the guest moves and only if they changed, so a client that sets
    // several lists in a row costs one rebuild. Under no_debug none are ever passed on from here.
    if (!a.points_changed || a.no_debug) return;
    a.points_changed = false;
    session_command(*a.link, "delete");
    // What "delete" printed is taken and dropped here, so that it cannot be mixed into the first
    // confirmation read below.
    session_text();
    // Issues one command and reads the number the session gave the point from its confirmation: a
    // text with "Breakpoint 3" in it gives 3. Without the expected word the number is -1, which
    // marks the point as one the session did not take.
    const auto numbered = [&](DapPoint& p, const std::string& command, const char* said_as) {
        session_command(*a.link, command);
        const std::string said = session_text();
        const std::size_t at = said.find(said_as);
        p.session_number =
            at == std::string::npos ? -1 : std::atoi(said.c_str() + at + std::strlen(said_as));
    };
    // Points that are not verified are passed over and keep whatever session_number they had;
    // point_of therefore tests verified as well as the number.
    const auto add = [&](std::vector<DapPoint>& list) {
        for (DapPoint& p : list)
            if (p.verified)
                numbered(p,
                         "break *" + hex_address(p.addr) +
                             (p.condition.empty() ? "" : " if " + p.condition),
                         "Breakpoint ");
    };
    for (auto& [path, list] : a.source_points) add(list);
    add(a.function_points);
    add(a.instruction_points);
    // A data point's condition is not put into the watch command, unlike a breakpoint's; verdict
    // weighs it when the watchpoint is hit.
    for (DapPoint& p : a.data_points)
        if (p.verified)
            numbered(p, "watch " + hex_address(p.addr) + "," + std::to_string(p.length),
                     "Watchpoint ");
    // Catches are issued again after the "delete" along with the points. With calls "write" and
    // "open" the command is "catch syscall write open"; with none it goes out without names.
    if (a.catch_calls) {
        std::string names;
        for (const std::string& n : a.caught_calls) names += " " + n;
        session_command(*a.link, "catch syscall" + names);
    }
    session_text();  // the session's confirmations are of no use to the client
}

}  // namespace

// "5", "==5", ">=5", ">5", "<5", "<=5", "!=5", "%5": whether the hit count `hits` passes.
bool hits_pass(const std::string& condition, int hits, bool& valid) {
    std::string op;
    std::size_t at = 0;
    // Takes the operator off the front and skips blanks, so ">= 5" gives the operator ">=" and
    // leaves the digits "5". A blank after the number is not skipped and makes the condition
    // invalid.
    while (at < condition.size() && std::strchr("=<>%! ", condition[at])) {
        if (condition[at] != ' ') op += condition[at];
        ++at;
    }
    const std::string digits = condition.substr(at);
    // At most nine digits are taken, so the largest count is 999999999, which fits an int as the
    // hits do.
    valid = !digits.empty() && digits.size() < 10 &&
            std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!valid) return false;
    const long long n = std::atoll(digits.c_str());
    // A bare number means equality: "5" stops at the fifth hit and not at the sixth.
    if (op.empty() || op == "==") return hits == n;
    if (op == ">=") return hits >= n;
    if (op == ">") return hits > n;
    if (op == "<") return hits < n;
    if (op == "<=") return hits <= n;
    if (op == "!=") return hits != n;
    // "%5" passes at hits 5, 10, 15 and so on. The test of n comes first, since "%0" would
    // otherwise divide by zero; it counts as valid but passes at no hit.
    if (op == "%") return n > 0 && hits % n == 0;
    // The number was good but the operator is none of those above, such as "=" or "=>"; the caller
    // learns it through valid, as a plain false would look like a count that did not pass.
    valid = false;
    return false;
}

namespace {

// A log message with {EXPRESSION} replaced by its value.
std::string log_text(Adapter& a, const std::string& message) {
    std::string out;
    for (std::size_t i = 0; i < message.size(); ++i) {
        // A "{" with no "}" after it is copied as it stands, and so is a "}" that closes nothing.
        const std::size_t close = message.find('}', i);
        if (message[i] != '{' || close == std::string::npos) {
            out += message[i];
            continue;
        }
        std::uint32_t v = 0;
        std::string err;
        // In "n={a0}" the brace is at 2 and its close at 5, so the expression is the two
        // characters from 3, "a0". The value is shown signed, 0xFFFFFFFF as -1; an expression that
        // fails leaves its error in angle brackets and the rest of the message still prints.
        out += session_eval(*a.link, message.substr(i + 1, close - i - 1), v, err)
                   ? std::to_string(std::int32_t(v))
                   : "<" + err + ">";
        // Goes on from the closing brace; the loop's own increment then steps past it.
        i = close;
    }
    return out + "\n";
}

// The client's point behind session point `number`, and the reason a stop there gives.
DapPoint* point_of(Adapter& a, int number, const char*& reason) {
    // Gives a pointer into the adapter's own list, so that the caller's count of hits lasts; it
    // holds until the client sets that list anew. The reason is written only when a point is
    // found.
    const auto find = [&](std::vector<DapPoint>& list, const char* why) -> DapPoint* {
        for (DapPoint& p : list)
            if (p.verified && p.session_number == number) return reason = why, &p;
        return nullptr;
    };
    for (auto& [path, list] : a.source_points)
        if (DapPoint* p = find(list, "breakpoint")) return p;
    if (DapPoint* p = find(a.function_points, "function breakpoint")) return p;
    if (DapPoint* p = find(a.instruction_points, "instruction breakpoint")) return p;
    return find(a.data_points, "data breakpoint");
}

// The adapter's say at a session point that would stop the guest (its condition, for code,
// already holds): counted; a hit count that does not pass, or a log message, lets the guest go
// on (a log message is printed going forward only).  The points that stop are noted for the
// stopped event.
bool verdict(Adapter& a, const Breakpoint& b, bool backwards) {
    const char* reason = "breakpoint";
    DapPoint* p = point_of(a, b.number, reason);
    // With no client point behind the number there is no count or log message to weigh, so the
    // stop stands.
    if (!p) return true;  // one typed in the console
    // Weighed before the hit is counted, so a data point's hit count takes in just the times its
    // condition held, as it does for code, where the session weighs the condition first.
    if (b.kind == Breakpoint::Watch && !p->condition.empty()) {
        std::uint32_t v = 1;
        std::string err;
        // A condition that cannot be evaluated is reported and then treated as if it held: the
        // guest stops, or the point logs, rather than the point going unnoticed.
        if (!session_eval(*a.link, p->condition, v, err))
            dap_output(a, "console", "condition '" + p->condition + "': " + err + "\n");
        else if (v == 0)
            return false;
    }
    // Counted before the test, so the first arrival is hit 1 and ">=3" lets two go by. Arrivals in
    // a backward run count as well.
    ++p->hits;
    bool valid = true;  // (an invalid one was refused when it was set)
    if (!p->hit_condition.empty() && !hits_pass(p->hit_condition, p->hits, valid)) return false;
    // Reached once the hit count has passed, so "%5" with a log message prints at each fifth hit.
    // A point with a message does not stop the guest in either direction.
    if (!p->log_message.empty()) {
        if (!backwards) dap_output(a, "console", log_text(a, p->log_message));
        return false;
    }
    // Several points may stop at the same place: all their ids are gathered, while the reason is
    // that of the first.
    if (a.stop_ids.items.empty()) a.stop_reason = reason;
    a.stop_ids.push(p->id);
    return true;
}

// Both a fault and a terminate request can lead here after the end was already told; the flag lets
// the two events out once per run, and start clears it for the next.
void report_end(Adapter& a, int status) {
    if (a.exit_reported) return;
    a.exit_reported = true;
    a.at_fault = false;
    dap_event(a, "exited", Json::object().set("exitCode", status));
    dap_event(a, "terminated");
}

// The guest is shown to the client as a single thread with id 1. The reason is kept because pause
// looks at it to tell whether its stop was already announced.
void stopped(Adapter& a, const std::string& reason, Json ids = Json::array(),
             const std::string& text = "") {
    a.last_stop_reason = reason;
    Json body = Json::object();
    body.set("reason", reason).set("threadId", 1).set("allThreadsStopped", true);
    if (!ids.items.empty()) body.set("hitBreakpointIds", std::move(ids));
    if (!text.empty()) body.set("description", text).set("text", text);
    dap_event(a, "stopped", std::move(body));
}

// The commands of the session, and two of the adapter's own made of them: "nexti" (an
// instruction, a call run through to its return) and "reverse-next" (back to the start of the
// line before, over calls).  Returns the session's text.
std::string perform(Adapter& a, const std::string& line) {
    constexpr int MOST_STEPS_BACK = 1000;  // each one re-executes from a snapshot
    // verdict adds to this list while the command runs, so ids left from an earlier stop must go
    // first.
    a.stop_ids = Json::array();
    if (line == "nexti") {
        const Machine& m = *session_view(*a.link).machine;
        std::uint32_t after = 0;
        // Asked before the step, while the pc still stands on the instruction; after receives the
        // address the call will return to.
        const bool call = call_at(m, m.pc, after);
        session_command(*a.link, "stepi");
        std::string text = session_text();
        const SessionView v = session_view(*a.link);
        // Runs to the return only if the step went into a call and ended as a plain step. A
        // breakpoint or fault met on the way is left as the stop, and a pc already at the return
        // address has nothing left to finish.
        if (call && !v.ended && v.stop.kind == SessionStop::Step && v.machine->pc != after) {
            session_command(*a.link, "finish");
            text += session_text();
        }
        return text;
    }
    if (line == "reverse-next") {
        const SessionView v = session_view(*a.link);
        // A reference to the live machine: icount and pc read in the loop below change with each
        // step back.
        const Machine& m = *v.machine;
        const SourceLine from = v.map->line_at(m.pc);
        // Calls stepped into backwards (at their return): the addresses they return to, the
        // innermost last; each is left again at its call.
        std::vector<std::uint32_t> returns_to;
        std::string text;
        // The bound keeps a long way back from holding the client up without end; when it is
        // reached the guest stays where the last step left it, perhaps in the middle of a line.
        for (int n = 0; n < MOST_STEPS_BACK; ++n) {
            const std::int64_t before = m.icount;
            const std::uint32_t was_at = m.pc;
            session_command(*a.link, "reverse-stepi");
            text = session_text();
            // An instruction count that did not move, or that reached zero, means there is nothing
            // earlier to go to. The guest then stays at that point even if it does not start a
            // line.
            if (m.icount == before || m.icount == 0) break;  // no more history
            std::uint32_t after = 0;
            // Going backwards, a callee is entered at its return instruction. With a call at 0x100
            // returning to 0x104, the step back from 0x104 lands on the return and pushes 0x104;
            // arriving later at the call at 0x100, whose after is 0x104, pops it. Nested calls
            // stack up in the same way.
            if (return_at(m, m.pc))
                returns_to.push_back(was_at);
            else if (!returns_to.empty() && call_at(m, m.pc, after) && after == returns_to.back())
                returns_to.pop_back();
            if (returns_to.empty() && v.map->starts_line(m.pc) && !(v.map->line_at(m.pc) == from))
                break;
        }
        return text;
    }
    session_command(*a.link, line);
    return session_text();
}

// Tells the client where the last command stopped the guest.
void report(Adapter& a, const std::string& text, const char* reason) {
    if (!text.empty()) dap_output(a, "console", text);
    const SessionView v = session_view(*a.link);
    const SessionStop& stop = v.stop;
    if (stop.kind == SessionStop::Fault) {
        // If the client did not ask for faults, or debugging is off, a fault is simply the end of
        // the run.
        if (!a.catch_faults || a.no_debug) return report_end(a, v.status);
        // The guest stays in place for inspection; the flag makes the next request to move it
        // report the end instead, see run.
        a.at_fault = true;
        return stopped(a, "exception", Json::array(), "fault: " + stop.text);
    }
    if (stop.kind == SessionStop::Ended || v.ended) return report_end(a, v.status);
    if (stop.kind == SessionStop::Interrupted) return stopped(a, "pause");
    if (stop.kind == SessionStop::Catchpoint) return stopped(a, "exception", {}, stop.text);
    if (stop.kind == SessionStop::Breakpoint || stop.kind == SessionStop::Watchpoint) {
        // No ids means that verdict found no client point behind the stop, as with one typed in
        // the console; the reason then comes from the kind of stop. This is read before stop_ids
        // is moved away below.
        const bool theirs = !a.stop_ids.items.empty();
        const char* why = theirs                                 ? a.stop_reason.c_str()
                          : stop.kind == SessionStop::Watchpoint ? "data breakpoint"
                                                                 : "breakpoint";
        return stopped(a, why, std::move(a.stop_ids), stop.text);
    }
    // A stop with no cause of its own is the command's normal finish, so it bears the reason the
    // caller gave, such as "step".
    stopped(a, reason);
}

// Runs `line` (a command that moves the guest) and tells the client where the guest stopped.
void run(Adapter& a, const std::string& line, const char* reason) {
    // A guest that stands at a fault cannot go on, so any motion from there ends the run for the
    // client without a command to the session.
    if (a.at_fault) return report_end(a, session_view(*a.link).status);
    sync_points(a);
    report(a, perform(a, line), reason);
}

bool needs_stopped(Adapter& a, Reply& reply) {
    // The comma sets the reply and yields false, so callers can return the reply as it is. The
    // link exists from launch on, but the guest may be moved only once configuration is done.
    if (!a.link || !a.configured) return reply = fail("the program is not running yet"), false;
    if (a.exit_reported) return reply = fail("the program has ended"), false;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Lifecycle

Reply initialize(Adapter& a, const Json& args) {
    if (a.initialized) return fail("initialize was already done");
    a.initialized = true;
    a.lines_start_at1 = args.bool_or("linesStartAt1", true);
    Json filters = Json::array();
    filters.push(Json::object()
                     .set("filter", "fault")
                     .set("label", "Guest faults")
                     .set("description", "Stop where the guest faults, before its run ends")
                     .set("default", true));
    filters.push(Json::object()
                     .set("filter", "syscall")
                     .set("label", "System calls")
                     .set("description", "Stop at system calls and their return")
                     .set("default", false)
                     .set("supportsCondition", true)
                     .set("conditionDescription", "call names, e.g. \"write open\""));
    Json caps = Json::object();
    // supportsStepBack is announced here before it is known whether there will be a replay; launch
    // takes it back if there is none.
    for (const char* yes :
         {"supportsConfigurationDoneRequest", "supportsFunctionBreakpoints",
          "supportsConditionalBreakpoints", "supportsHitConditionalBreakpoints",
          "supportsLogPoints", "supportsSetVariable", "supportsRestartRequest",
          "supportsTerminateRequest", "supportsReadMemoryRequest", "supportsWriteMemoryRequest",
          "supportsDisassembleRequest", "supportsInstructionBreakpoints", "supportsDataBreakpoints",
          "supportsSteppingGranularity", "supportsStepBack", "supportsExceptionFilterOptions",
          "supportsEvaluateForHovers"})
        caps.set(yes, true);
    caps.set("exceptionBreakpointFilters", std::move(filters));
    return {true, std::move(caps), ""};
}

// The record log, begun (again: a restarted run is recorded afresh, as one run per log).
std::string start_record(Adapter& a) {
    // The old file is closed first and opening with "wb" empties it, so that a restart leaves just
    // the new run in the log. The path and identity were kept by open_logs for this purpose.
    if (a.record) std::fclose(a.record);
    a.record = std::fopen(a.record_path.c_str(), "wb");
    gate.record = a.record;
    if (!a.record || !write_log_header(a.record, a.record_id))
        return "cannot write " + a.record_path;
    return "";
}

// Closes what launch opened for a program that cannot be debugged after all.
void drop_logs(Adapter& a) {
    if (a.record) std::fclose(a.record);
    // The gate holds the same FILE pointer as the adapter, so both are cleared together; otherwise
    // the gate would keep a closed file.
    a.record = gate.record = nullptr;
    gate.replay = nullptr;
    a.options.replaying = false;
}

std::string open_logs(Adapter& a, const std::string& record, const std::string& replay) {
    if (record.empty() && replay.empty()) return "";
    if (!record.empty() && !replay.empty()) return "record and replay exclude each other";
    std::vector<std::uint8_t> program;
    if (read_zre_file(a.options.program.c_str(), program) != LoadError::None)
        return "cannot read " + a.options.program;
    // These point into the strings of a.options.argv and hold only while that list is unchanged;
    // they are used at once for the identity.
    std::vector<char*> argv;
    for (std::string& s : a.options.argv) argv.push_back(s.data());
    // The identity is made from the program's bytes and its arguments. It heads a new record, and
    // read_log gets it along with the log to be replayed.
    const LogIdentity id = identity_of(program, int(argv.size()), argv.data());
    if (!record.empty()) {
        a.record_path = record;
        a.record_id = id;
        return start_record(a);
    }
    const std::string why = read_log(replay.c_str(), id, a.replay_log);
    if (!why.empty()) return why;
    // The gate reads from the adapter's own copy, which must stay in place as long as the session
    // runs.
    gate.replay = &a.replay_log;
    a.options.replaying = true;
    return "";
}

Reply launch(Adapter& a, const Json& args) {
    if (!a.initialized) return fail("launch before initialize");
    if (a.launched) return fail("the program is already launched");
    const Json* program = args.get("program");
    if (!program || !program->is_string() || program->text.empty())
        return fail("launch needs \"program\", the ZRE file to debug");
    const std::string cwd = args.string_or("cwd", "");
    if (!cwd.empty()) {
        std::error_code ec;
        // Done before any file is opened, so relative paths for the program, the map and the logs
        // are taken from cwd.
        std::filesystem::current_path(cwd, ec);
        if (ec) return fail("cannot change to " + cwd + ": " + ec.message());
    }
    a.options.program = program->text;
    // The program's path is the guest's first argument and "args" follow it. The list is set anew,
    // so nothing is left in it from a launch that failed.
    a.options.argv = {program->text};
    if (const Json* list = args.get("args"); list && list->is_array())
        for (const Json& item : list->items) {
            if (!item.is_string()) return fail("\"args\" must be a list of strings");
            a.options.argv.push_back(item.text);
        }
    a.options.map = args.string_or("map", "");
    a.stop_on_entry = args.bool_or("stopOnEntry", false);
    a.no_debug = args.bool_or("noDebug", false);  // "Run Without Debugging": no stops at all
    if (args.bool_or("turbo", false)) clock_hz = 0.0;
    if (args.bool_or("stats", false)) show_stats = 1;
    if (args.bool_or("interpret", false)) interpret_only = 1;
    // Read after "turbo", so "mhz" wins when both are given: 50 makes the clock 50000000. The
    // default of -1 stands for not given, while 0 is accepted.
    if (const double mhz = args.number_or("mhz", -1); mhz >= 0) clock_hz = mhz * 1000000.0;
    const std::string why =
        open_logs(a, args.string_or("record", ""), args.string_or("replay", ""));
    // The logs may be half set up at this point, so they are dropped before the refusal; launched
    // is still false and the client may try again.
    if (!why.empty()) return drop_logs(a), fail(why);
    std::string error;
    a.link = open_session(a.options, error);
    if (!a.link) return drop_logs(a), fail(error);
    // The session keeps a reference to the adapter through this callback, so the adapter must
    // outlive it; serve_dap closes the session while its Adapter still exists.
    session_point_verdict(
        *a.link, [&a](const Breakpoint& b, bool backwards) { return verdict(a, b, backwards); });
    // A session that did open may still leave a message in error; it is shown and the launch goes
    // on.
    if (!error.empty()) dap_output(a, "console", "virari-dbg: " + error + "\n");
    a.launched = true;
    answer_threads_while_running();
    // "initialized" invites the client to send its breakpoints and then configurationDone. It
    // waits until here because dispatch refuses those requests before a launch.
    a.after_reply = [&a] {
        if (!a.options.replaying)
            dap_event(
                a, "capabilities",
                Json::object().set("capabilities", Json::object().set("supportsStepBack", false)));
        dap_event(a, "initialized");
    };
    return {};
}

// Reached from both configurationDone and restart, after their reply. The flags of the run before
// are cleared, or a restarted guest would still count as ended or at its fault.
void start(Adapter& a) {
    a.exit_reported = false;
    a.at_fault = false;
    // noDebug wins over stopOnEntry. The points are passed on here by hand because this path does
    // not go through run.
    if (a.stop_on_entry && !a.no_debug) {
        sync_points(a);
        command(a, "start");
        return stopped(a, "entry");
    }
    run(a, "run", "breakpoint");
}

Reply configuration_done(Adapter& a) {
    if (!a.launched) return fail("configurationDone before launch");
    if (a.configured) return fail("configurationDone was already done");
    a.configured = true;
    // The guest runs after the reply is sent; run inside the handler, it would hold the reply back
    // until the first stop.
    a.after_reply = [&a] { start(a); };
    return {};
}

// The requests that move the guest.
Reply motion(Adapter& a, const std::string& command_name, const Json& args) {
    Reply reply;
    if (!needs_stopped(a, reply)) return reply;
    const bool by_instruction = args.string_or("granularity", "") == "instruction";
    std::string line;
    const char* reason = "step";
    if (command_name == "continue") {
        line = "continue";
        reply.body.set("allThreadsContinued", true);
    } else if (command_name == "next") {
        line = by_instruction ? "nexti" : "next";
    } else if (command_name == "stepIn") {
        line = by_instruction ? "stepi" : "step";
    } else if (command_name == "stepOut") {
        line = "finish";
    } else if (command_name == "stepBack" || command_name == "reverseContinue") {
        // Going backwards needs a replay, and a client may ask in spite of the withdrawn
        // capability.
        if (!a.options.replaying) return fail("Reverse execution needs a replay (\"replay\": LOG)");
        if (command_name == "stepBack")
            line = by_instruction ? "reverse-stepi" : "reverse-next";
        else  // without a breakpoint on the way it ends at the start of the history
            line = "reverse-continue", reason = "entry";
    }
    // line and reason are copied into the action, since it runs after this function has returned.
    a.after_reply = [&a, line, reason] { run(a, line, reason); };
    return reply;
}

Reply pause(Adapter& a) {
    Reply reply;
    if (!needs_stopped(a, reply)) return reply;
    // The guest runs only inside an earlier request, which this one has interrupted (and which
    // said so) unless it had stopped for another reason first: then it is stopped already, and
    // the client is told so again.
    if (a.last_stop_reason != "pause") a.after_reply = [&a] { stopped(a, "pause"); };
    a.last_stop_reason.clear();
    return {};
}

Reply restart(Adapter& a) {
    if (!a.link) return fail("restart before launch");
    // A log is begun again before the guest starts; if that fails the restart is refused and start
    // is not called.
    if (a.record) {
        const std::string why = start_record(a);
        if (!why.empty()) return fail(why);
    }
    a.configured = true;
    a.after_reply = [&a] { start(a); };
    return {};
}

Reply set_exception_breakpoints(Adapter& a, const Json& args) {
    // Each request carries the client's full choice, so what was chosen earlier is cleared first
    // and filters not named are off.
    a.catch_faults = false;
    a.catch_calls = false;
    a.caught_calls.clear();
    std::vector<std::pair<std::string, std::string>> chosen;  // filter, condition
    if (const Json* f = args.get("filters"); f && f->is_array())
        for (const Json& item : f->items)
            if (item.is_string()) chosen.push_back({item.text, ""});
    // The two lists are joined into one, filters first, and the answers below keep that order, one
    // for each entry.
    if (const Json* f = args.get("filterOptions"); f && f->is_array())
        for (const Json& item : f->items)
            chosen.push_back({item.string_or("filterId", ""), item.string_or("condition", "")});
    Json points = Json::array();
    for (const auto& [filter, condition] : chosen) {
        Json p = Json::object().set("verified", true);
        if (filter == "fault") {
            a.catch_faults = true;
        } else if (filter == "syscall") {
            a.catch_calls = true;
            std::size_t at = 0;
            // Splits at blanks and commas: "write, open" gives "write", an empty piece that is
            // skipped, and "open". With no separator left, the length runs past the end and substr
            // takes the rest.
            while (at < condition.size()) {
                const std::size_t end = condition.find_first_of(" ,", at);
                const std::string name = condition.substr(at, end - at);
                if (!name.empty()) {
                    // An unknown name marks the filter as not verified, but the known names beside
                    // it are still caught.
                    if (syscall_number(name) < 0)
                        p.set("verified", false).set("message", "no system call " + name);
                    else
                        a.caught_calls.push_back(name);
                }
                if (end == std::string::npos) break;
                at = end + 1;
            }
        } else {
            p.set("verified", false).set("message", "no filter " + filter);
        }
        points.push(std::move(p));
    }
    // Catches are issued by sync_points, so the change waits for the next time the guest is to
    // move.
    a.points_changed = true;
    return {true, Json::object().set("breakpoints", std::move(points)), ""};
}

// A debugger command typed in the client's console; one that runs the guest meets the client's
// breakpoints as they stand.
Reply evaluate_command(Adapter& a, const std::string& line) {
    if (a.configured) sync_points(a);
    const SessionView before = session_view(*a.link);
    // Copied out, because before.machine points to the live machine and would show the count after
    // the command.
    const std::int64_t icount = before.machine->icount;
    const bool was_ended = before.ended;
    a.stop_ids = Json::array();
    session_command(*a.link, line);
    std::string text = session_text();
    while (!text.empty() && text.back() == '\n') text.pop_back();
    const SessionView after = session_view(*a.link);
    // A command that moved the guest: the client learns where it went.
    if (after.machine->icount != icount || after.ended != was_ended)
        a.after_reply = [&a] { report(a, "", "step"); };
    return {true, Json::object().set("result", text).set("variablesReference", 0), ""};
}

Reply dispatch(Adapter& a, const std::string& command_name, const Json& args) {
    if (command_name == "initialize") return initialize(a, args);
    if (!a.initialized) return fail("\"" + command_name + "\" before initialize");
    if (command_name == "launch") return launch(a, args);
    if (command_name == "attach")
        return fail("virari-dbg launches its programs; attach is not supported");
    if (command_name == "disconnect" || command_name == "terminate") {
        // Ends the loop in serve_dap once this message is answered; the session and the log are
        // closed there.
        if (command_name == "disconnect") a.over = true;
        if (a.link && !a.exit_reported && command_name == "terminate")
            a.after_reply = [&a] { report_end(a, session_view(*a.link).status); };
        return {};
    }
    if (!a.launched) return fail("\"" + command_name + "\" before launch");
    if (command_name == "configurationDone") return configuration_done(a);
    if (command_name == "setBreakpoints") return set_breakpoints(a, args);
    if (command_name == "setFunctionBreakpoints") return set_function_breakpoints(a, args);
    if (command_name == "setInstructionBreakpoints") return set_instruction_breakpoints(a, args);
    if (command_name == "dataBreakpointInfo") return data_breakpoint_info(a, args);
    if (command_name == "setDataBreakpoints") return set_data_breakpoints(a, args);
    if (command_name == "setExceptionBreakpoints") return set_exception_breakpoints(a, args);
    if (command_name == "threads") return {true, threads_body(), ""};
    if (command_name == "continue" || command_name == "next" || command_name == "stepIn" ||
        command_name == "stepOut" || command_name == "stepBack" ||
        command_name == "reverseContinue")
        return motion(a, command_name, args);
    if (command_name == "pause") return pause(a);
    if (command_name == "restart") return restart(a);
    // Only the console's own context runs debugger commands. An evaluate from elsewhere, such as a
    // hover, falls through to view_request below.
    if (command_name == "evaluate" && args.string_or("context", "") == "repl")
        return evaluate_command(a, args.string_or("expression", ""));
    Reply reply;
    if (view_request(a, command_name, args, reply)) return reply;
    return fail("unknown request \"" + command_name + "\"");
}

void respond(Adapter& a, std::int64_t request_seq, const std::string& command_name, Reply reply) {
    Json r = Json::object();
    r.set("type", "response").set("request_seq", request_seq).set("success", reply.ok);
    r.set("command", command_name);
    if (reply.ok)
        r.set("body", std::move(reply.body));
    else
        r.set("message", reply.error)
            .set("body", Json::object().set(
                             "error", Json::object().set("id", 1).set("format", reply.error)));
    dap_send(a, std::move(r));
}

void handle(Adapter& a, const Json& m) {
    const Json* seq = m.get("seq");
    const Json* type = m.get("type");
    const Json* name = m.get("command");
    const Json* args = m.get("arguments");
    const std::int64_t request_seq = m.whole_or("seq", 0);
    const std::string command_name = name && name->is_string() ? name->text : "";
    if (!m.is_object()) return respond(a, 0, "", fail("a message must be a JSON object"));
    // Comparing as doubles refuses a fraction: 1.5 equals no whole number. Such a message is
    // answered with request_seq 0, as it has no usable number of its own.
    if (!seq || !seq->is_number() || seq->number != double(request_seq) || request_seq < 0)
        return respond(a, 0, command_name, fail("a message needs a whole number \"seq\""));
    if (!type || !type->is_string() || type->text != "request")
        return respond(a, request_seq, command_name, fail("only requests are served"));
    if (!name || !name->is_string() || name->text.empty())
        return respond(a, request_seq, "", fail("a request needs a \"command\""));
    if (args && !args->is_object())
        return respond(a, request_seq, command_name, fail("\"arguments\" must be an object"));
    static const Json no_arguments = Json::object();
    // Cleared for each request, so that an action cannot be left over from an earlier one.
    a.after_reply = nullptr;
    Reply reply = dispatch(a, command_name, args ? *args : no_arguments);
    respond(a, request_seq, command_name, std::move(reply));
    if (a.after_reply) {
        // Taken out of the adapter before it is called, so the function being run is a local one
        // and stays whole whatever happens to a.after_reply meanwhile.
        const std::function<void()> then = std::move(a.after_reply);
        a.after_reply = nullptr;
        then();
    }
}

}  // namespace

// Both responses and events leave through this one function.
void dap_send(Adapter&, Json message) {
    send_message(std::move(message));
}

void dap_event(Adapter& a, const std::string& event, Json body) {
    dap_send(a,
             Json::object().set("type", "event").set("event", event).set("body", std::move(body)));
}

void dap_output(Adapter& a, const std::string& category, const std::string& text) {
    dap_event(a, "output", Json::object().set("category", category).set("output", text));
}

int serve_dap(DapChannel channel, bool stdio) {
    // Must come before the session is opened: what the session prints is then collected for
    // session_text instead of reaching the real standard output.
    const std::string diverted = host::divert_standard_output();
    if (!diverted.empty()) {
        std::fprintf(stderr, "virari-dbg: %s\n", diverted.c_str());
        return 1;
    }
    if (!start_transport(channel)) {
        std::fprintf(stderr, "virari-dbg: cannot start the protocol reader\n");
        return 1;
    }
    // Lives for the whole service; the console hook, the session's callback and the pending
    // actions all refer to it.
    Adapter a;
    a.channel = channel;
    a.stdio = stdio;
    console_adapter = &a;
    gate.console_out = guest_console;
    gate.console_in_closed = stdio;
    while (!a.over) {
        Incoming in = next_message();
        if (in.kind == Incoming::End) break;
        // A malformed message gets a failure with request_seq 0 and the service goes on; the loop
        // ends on the end of input or a disconnect.
        if (in.kind == Incoming::Malformed)
            respond(a, 0, "", fail("malformed message: " + in.why));
        else
            handle(a, in.message);
    }
    // The hooks are cleared before the adapter goes out of scope, so guest_console finds no stale
    // pointer. The session is closed next, while the record file is still open, and the file last.
    console_adapter = nullptr;
    gate.console_out = nullptr;
    close_session(a.link);
    if (a.record) std::fclose(a.record);
    gate.record = nullptr;
    return 0;
}

}  // namespace virari::dbg
