// Loopback TCP sockets for the line tests: the one place that knows how a
// test reaches a door listening on this machine.
#pragma once

#include <chrono>
#include <functional>

namespace kvl::test {

// A socket (with the given SOCK_ flags) bound to a loopback port the system
// picks, whose number goes to *port; -1 when none could be made.
int bound_loopback_socket(int flags, int* port);

// A connected socket to the loopback port (close-on-exec, so that no child
// holds the line open after the test hangs up), retrying while
// still_waiting() says the door may yet listen; -1 at the time limit.
// receive_buffer > 0 is set before connecting, so that the window the door
// sees stays that small.
int connect_loopback(int port, std::chrono::milliseconds timeout,
                     const std::function<bool()>& still_waiting, int receive_buffer = 0);

}  // namespace kvl::test
