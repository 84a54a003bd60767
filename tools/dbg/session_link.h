// The debugging session seen from a front end other than the command line (the debug adapter):
// the same session, driven by the same commands, with what a front end needs to look at between
// them.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "tools/dbg/session.h"
#include "virari/core/machine.h"
#include "virari/profile/debug_map.h"

namespace virari::dbg {

// Set from another thread to stop a running guest at the next look (the run is made in
// stretches, and looks between them); the session clears it when it stops for it.
extern std::atomic<bool> session_interrupt;

struct SessionLink;

// Loads the program as run_session does; nullptr (and `error` says why) when it cannot.
SessionLink* open_session(const SessionOptions& options, std::string& error);
void close_session(SessionLink* link);

// Runs one command of the command line; its text goes to standard output.  False at quit.
bool session_command(SessionLink& link, const std::string& line);

struct SessionView {
    Machine* machine;  // the guest (registers and memory); valid while the link lives
    const DebugMap* map;
    bool started, ended;  // ended: the guest has run to its end (status)
    int status;
    SessionStop stop;  // why the last command stopped
};
SessionView session_view(SessionLink& link);

// The front end's say at a breakpoint that would stop the guest (Session::front_end_stop).
void session_point_verdict(SessionLink& link,
                           std::function<bool(const Breakpoint&, bool backwards)> verdict);

// The command line's expressions.
bool session_eval(SessionLink& link, const std::string& text, std::uint32_t& value,
                  std::string& error);

}  // namespace virari::dbg
