// virari-dbg --dap: the debug adapter.  One client, one guest program; requests are read on a
// thread of their own (so that pause can reach a running guest) and answered in order on the
// main thread, which also runs the guest through the command line's session.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tools/dbg/dap_json.h"
#include "tools/dbg/gate.h"
#include "tools/dbg/session_link.h"

namespace virari::dbg {

// Where the messages come from and go to: standard input and output, or a TCP connection.
struct DapChannel {
    std::size_t (*read)(void* context, void* data, std::size_t length);  // 0: the end
    bool (*write)(void* context, const void* data, std::size_t length);
    void* context;
};

// Serves one client on `channel` until it disconnects or goes away.  `stdio`: the guest's
// console input is closed (standard input carries the protocol).  Returns the process status.
int serve_dap(DapChannel channel, bool stdio);

// Serves a client on standard input and output; listens on 127.0.0.1:port for one client, then
// serves it (dap_channels.cpp).
int serve_dap_stdio();
int serve_dap_port(int port);

// ---------------------------------------------------------------------------------------------
// The messages on the wire (dap_transport.cpp).

struct Incoming {
    enum Kind { Message, Malformed, End } kind;
    Json message;
    std::string why;  // Malformed: what is wrong with it
};

// Starts the reader thread on `channel` and makes it the writers' too; false when the host
// cannot start a thread.  While a pause, restart, terminate or disconnect (or the end of input)
// waits in the queue, session_interrupt is raised.
bool start_transport(DapChannel channel);
// The next message, waiting for one.
Incoming next_message();
// Numbers, frames and writes one message.
void send_message(Json message);
// From now on the reader answers threads requests itself, even while the guest runs.
void answer_threads_while_running();
Json threads_body();

// ---------------------------------------------------------------------------------------------
// What the request handlers share (dap_adapter.cpp, dap_views.cpp).

// A breakpoint as the client set it, resolved to an address (or a watched range).
struct DapPoint {
    int id = 0;
    bool verified = false;
    std::string message;  // why it is not verified
    std::uint32_t addr = 0, length = 0;
    std::string source;  // the client's path (source breakpoints)
    int line = 0;
    std::string condition, hit_condition, log_message;
    int hits = 0;
    int session_number = -1;  // a watchpoint's number in the session
};

struct Adapter {
    DapChannel channel;
    bool stdio = false;
    bool initialized = false, launched = false, configured = false, over = false;
    bool exit_reported = false;  // exited and terminated sent
    bool at_fault = false;       // stopped at a fault: the next resume ends the run
    bool stop_on_entry = false;
    bool no_debug = false;
    std::string last_stop_reason;  // of the last stopped event
    bool lines_start_at1 = true;
    SessionOptions options;
    SessionLink* link = nullptr;
    std::vector<CallRecord> replay_log;
    std::FILE* record = nullptr;
    std::string record_path;
    LogIdentity record_id{};

    std::map<std::string, std::vector<DapPoint>> source_points;  // by the client's path
    std::vector<DapPoint> function_points, instruction_points, data_points;
    bool catch_faults = true;
    bool catch_calls = false;
    std::vector<std::string> caught_calls;  // names; empty with catch_calls: every call
    bool points_changed = true;
    int next_point = 1;
    Json stop_ids = Json::array();  // the client's points that stopped the guest last
    std::string stop_reason;        // and the kind of the first one

    std::function<void()> after_reply;  // what a handler does once its response is out
};

// Sends a message; an event with its body.
void dap_send(Adapter& a, Json message);
void dap_event(Adapter& a, const std::string& event, Json body = Json::object());
void dap_output(Adapter& a, const std::string& category, const std::string& text);

// A handler's outcome: the response's body, or the error it reports.
struct Reply {
    bool ok = true;
    Json body = Json::object();
    std::string error;
};
inline Reply fail(std::string why) {
    return {false, Json::object(), std::move(why)};
}

// "5", "==5", ">=5", ">5", "<5", "<=5", "!=5", "%5": whether the hit count `hits` passes;
// `valid` says whether the condition is one of those.
bool hits_pass(const std::string& condition, int hits, bool& valid);

// The requests that look at a stopped guest (dap_views.cpp); false when `command` is not one.
bool view_request(Adapter& a, const std::string& command, const Json& args, Reply& reply);

// Breakpoint requests (dap_views.cpp).
Reply set_breakpoints(Adapter& a, const Json& args);
Reply set_function_breakpoints(Adapter& a, const Json& args);
Reply set_instruction_breakpoints(Adapter& a, const Json& args);
Reply data_breakpoint_info(Adapter& a, const Json& args);
Reply set_data_breakpoints(Adapter& a, const Json& args);

// The machines' instructions as the adapter needs them (dap_views.cpp): whether the one at `pc`
// is a call (and where the one after it lies), a return (RET, LEAVE), or an ENTER.
bool call_at(const Machine& m, std::uint32_t pc, std::uint32_t& after);
bool return_at(const Machine& m, std::uint32_t pc);
bool enter_at(const Machine& m, std::uint32_t pc);

// "0x00001000"; a client's memory reference back to an address.
std::string hex_address(std::uint32_t addr);
bool parse_address(const std::string& text, std::uint32_t& addr);
// The client's path of a map's source file (absolute, as editors name files).
std::string source_path(const DebugMap& map, int file);

}  // namespace virari::dbg
