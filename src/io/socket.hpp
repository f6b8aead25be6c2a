// The control connection's socket: opening the connection and sending one
// line (letting go of it is the lifecycle unit's).  Every blocking call
// waits through a `Waiting`, so the caller decides what happens meanwhile.
#pragma once

#include <sys/socket.h>
#include <cerrno>
#include <cstddef>
#include <string_view>

#include "io/address.hpp"
#include "io/error.hpp"
#include "io/lifecycle.hpp"
#include "io/process.hpp"
#include "io/syscalls.hpp"
#include "io/waiting.hpp"

namespace halvex::io {

struct Opened {
    Outcome outcome = Outcome::failed;
    Connection connection;
    IoError error;
};

// The error a cancelled attempt ends with, whatever the system answered:
// connect() itself never fails with it, so it reads as a cancellation.
inline constexpr int cancelled_connect_error = ECONNABORTED;

// A connected TCP socket above the standard descriptors, close-on-exec, with
// its time-outs cleared and Nagle's algorithm off, owned by this process.
// An interrupted connect goes on in the background; when `waiting` stops
// for a signal, the socket is closed and the outcome is `interrupted`.  An
// attempt that `cancel_attempts(opener)` cancels meanwhile fails with
// `cancelled_connect_error`.
Opened open_connection(const ServerAddress& address, Waiting& waiting, Opener opener);

struct Sent {
    Outcome outcome = Outcome::done;
    IoError error;
    std::size_t written = 0;  // bytes of the line the system accepted
};

// The rest of send_line after a first send that did not take the whole line.
Sent finish_line(int socket, std::string_view line, ssize_t first_result, Waiting& waiting);

// Sends every byte of `line` without raising SIGPIPE.  A line that fits in
// the send buffer leaves without waiting, in one call made right here;
// otherwise the rest is sent through `waiting`, which is asked after every
// interruption and every partial send whether to stop.
inline Sent send_line(int socket, std::string_view line, Waiting& waiting) {
    if (line.empty()) return {};
    ssize_t result = sys().send(socket, line.data(), line.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (result == static_cast<ssize_t>(line.size())) return {Outcome::done, {}, line.size()};
    return finish_line(socket, line, result, waiting);
}

}  // namespace halvex::io
