// The control connection's socket: the server address, opening the
// connection, sending one line, letting go of a handle.  Every blocking call
// waits through a `Waiting`, so the caller decides what happens meanwhile.
#pragma once

#include <sys/socket.h>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "io/error.hpp"
#include "io/syscalls.hpp"
#include "io/waiting.hpp"

namespace halvex::io {

struct ServerAddress {
    sockaddr_storage storage{};
    socklen_t length = 0;
};

// Parses a whole text as an IPv4 or IPv6 address (no names, brackets, ports
// or zone indexes).
bool parse_address(std::string_view text, ServerAddress& out);
void set_port(ServerAddress& address, std::uint16_t port);
// The standard text form (RFC 5952 for IPv6).
std::string address_text(const ServerAddress& address);

// How a blocking operation ended.
enum class Outcome { done, failed, interrupted };

struct Opened {
    Outcome outcome = Outcome::failed;
    int socket = -1;
    IoError error;
    std::uint64_t forks_at_open = 0;  // `forks_so_far()` when it was opened
};

// A connection attempt that another thread may end: `socket` is the socket
// being connected (-1 before it exists and once it is closed).  Read and
// written only by threads that hold the caller's lock (the interpreter).
struct ConnectAttempt {
    int socket = -1;
    bool cancelled = false;
};

// The error a cancelled attempt ends with, whatever the system answered:
// connect() itself never fails with it, so it reads as a cancellation.
inline constexpr int cancelled_connect_error = ECONNABORTED;

// A connected TCP socket above the standard descriptors, close-on-exec, with
// its time-outs cleared and Nagle's algorithm off.  An interrupted connect
// goes on in the background; when `waiting` stops for a signal, the socket
// is closed and the outcome is `interrupted`.  An attempt cancelled meanwhile
// fails with `cancelled_connect_error`.
Opened open_connection(const ServerAddress& address, Waiting& waiting, ConnectAttempt& attempt);

// Ends an attempt at once: a connect blocked on its socket returns (Linux
// ends it when the socket is shut down in both directions).
void cancel_connect(ConnectAttempt& attempt);

// A second handle on `socket` for the reader, also above the standard
// descriptors and close-on-exec; -1 with `error` set on failure.
int duplicate_for_reader(int socket, IoError& error);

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

// Ends the sending direction, so that the peer sees the end of the stream;
// the other handles on the socket can still read.
void half_close(int socket);

// Closes this handle, half-closing the socket first unless the process has
// forked since it was opened (the other side of the fork shares it).
void let_go(int socket, std::uint64_t forks_at_open);

}  // namespace halvex::io
