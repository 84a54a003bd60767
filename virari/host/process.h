// How the runner process starts and how it ends when the host ends it: the standard streams, the
// signals that stop a program, a console reader that goes away.
#pragma once

#include <string>

namespace virari::host {

// Writes out what guests were told is written.  It runs inside a signal handler, while the
// interrupted code may be anywhere outside a HoldEndSignals: it may only write with write_all
// (file.h) and read data that code keeps consistent at every instant.
using LastWrite = void (*)();

// The first thing the runner does.  A closed standard stream (0, 1 or 2) is opened onto the null
// device, so that no file a guest opens can take its number and receive console text.  A reader
// or peer that goes away, and a file grown past the size limit, come back as failed writes
// instead of signals.  An interrupt, a termination request or a hang-up (the ones not already
// ignored when the runner started) run `last_write` and then end the runner as that signal ends
// a program.  Empty when all of that is in place; otherwise the step that failed and the host's
// reason, as the text of a message ("cannot open /dev/null in place of the closed standard
// input: Permission denied"): without it there is nothing sound to run on.
std::string prepare_process(LastWrite last_write);

// Runs the last write, then ends the runner as a broken pipe ends a program: for a console
// write whose reader has gone.
[[noreturn]] void end_by_broken_pipe();

// For a debugger at its prompt: from now on an interrupt (Ctrl-C) no longer ends the process; it
// is noted, so that the guest being run can be stopped and the prompt come back.  Call after
// prepare_process.  interrupt_requested() takes the note: true once per interrupt.
void catch_interrupts();
bool interrupt_requested();

// While one exists, the ending signals wait: for code that writes a buffer out and then marks
// it empty, which the last write must see either before or after, never in between.
class HoldEndSignals {
  public:
    HoldEndSignals();
    ~HoldEndSignals();
    HoldEndSignals(const HoldEndSignals&) = delete;
    HoldEndSignals& operator=(const HoldEndSignals&) = delete;
};

}  // namespace virari::host
