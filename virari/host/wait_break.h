// Waits of the guests' system calls that a debugger can cut short.  A call that waits for the
// outside world (console input, a peer to accept, bytes to receive, a sleep's end) waits here
// first and takes nothing until the wait is over; a debugger that can put its guest back before
// such a call allows the wait to be broken, and a pause then ends it with nothing taken, so
// that the call is made again, whole, when the guest goes on.  In a run without a debugger no
// wait is ever broken.
#pragma once

#include <cstdint>

#include "virari/host/socket.h"

namespace virari::host {

enum class WaitEnd { READY, TIMED_OUT, BROKEN };

// Makes breaks possible (a pipe, an event); once, before the first wait that may be broken.
// False when the host cannot: waits then run to their end.
bool prepare_wait_breaks();

// Whether the waits from now on may be broken; a debugger allows it around a call it can make
// again, and no other.
void allow_wait_breaks(bool allowed);
bool wait_breaks_allowed();

// Ends the wait under way, if it may be broken, and every later one until take_wait_break().
// From any thread, or from a signal handler.
void break_waits();
// Clears a break: true when one was pending.
bool take_wait_break();

// Waits until a read of standard input, or a receive or an accept on `sock`, would not block:
// READY then, TIMED_OUT once `timeout_ms` has passed (-1: without a bound), BROKEN when a break
// came first.  Standard input must be read unbuffered (file.h, wait_console_input).
WaitEnd wait_console_or_break(std::int64_t timeout_ms);
WaitEnd wait_socket_or_break(SocketHandle sock, std::int64_t timeout_ms);
// Sleeps `ms` milliseconds: READY after all of them, BROKEN when a break came first.
WaitEnd sleep_or_break(std::uint32_t ms);

}  // namespace virari::host
