#include "io/socket.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/time.h>
#include <cerrno>

#include "io/syscalls.hpp"

namespace halvex::io {

namespace {

// The outcome of a connect already under way: 0, an errno value, or EINTR
// when the wait for it was interrupted.
int finish_connect(int socket) {
    pollfd watch{socket, POLLOUT, 0};
    if (sys().poll(&watch, 1, -1) < 0) return errno;
    int outcome = 0;
    socklen_t size = sizeof outcome;
    if (sys().getsockopt(socket, SOL_SOCKET, SO_ERROR, &outcome, &size) < 0) return errno;
    return outcome;
}

int connect_waiting(int socket, const ServerAddress& address, Waiting& waiting, bool& stopped) {
    waiting.begin();
    int result = sys().connect(socket, reinterpret_cast<const sockaddr*>(&address.storage), address.length);
    int error = result < 0 ? errno : 0;
    waiting.end();
    while (error == EINTR && !attempt_cancelled(socket)) {
        if (waiting.stop_for_signal()) {
            stopped = true;
            return 0;
        }
        waiting.begin();
        error = finish_connect(socket);
        waiting.end();
    }
    return error;
}

// Failures of these settings are ignored: the connection works without them.
void configure(int socket) {
    timeval none{};
    sys().setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &none, sizeof none);
    sys().setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &none, sizeof none);
    // Commands are small and complete: send each at once rather than wait
    // for the acknowledgement of the previous one.
    int on = 1;
    sys().setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

}  // namespace

Opened open_connection(const ServerAddress& address, Waiting& waiting, Opener opener) {
    IoError error;
    int socket = new_attempt_socket(address.storage.ss_family, opener, error);
    if (socket < 0) return {Outcome::failed, {}, error};
    bool stopped = false;
    error = IoError{connect_waiting(socket, address, waiting, stopped)};
    bool connected = !error && !stopped;
    AttemptEnd end = end_attempt(socket, connected);
    if (stopped) return {Outcome::interrupted, {}, {}};
    if (end.cancelled) return {Outcome::failed, {}, IoError{cancelled_connect_error}};
    if (!connected) return {Outcome::failed, {}, error};
    configure(end.connection.socket);
    return {Outcome::done, end.connection, {}};
}

namespace {

// Waits until the socket takes more bytes: for a send buffer that a
// descriptor shared with someone else made non-blocking.
int wait_writable(int socket) {
    pollfd watch{socket, POLLOUT, 0};
    return sys().poll(&watch, 1, -1) < 0 ? errno : 0;
}

// Sends the rest of a line that did not fit at once, through `waiting`.
Sent send_rest(int socket, std::string_view line, Sent sent, Waiting& waiting) {
    while (sent.written < line.size()) {
        std::string_view rest = line.substr(sent.written);
        waiting.begin();
        ssize_t result = sys().send(socket, rest.data(), rest.size(), MSG_NOSIGNAL);
        int error = result < 0 ? errno : 0;
        if (error == EAGAIN || error == EWOULDBLOCK) error = wait_writable(socket);
        waiting.end();
        if (result == 0) return {Outcome::failed, IoError{IoError::write_zero}, sent.written};
        if (result > 0) sent.written += static_cast<std::size_t>(result);
        bool interrupted = error == EINTR || (result > 0 && sent.written < line.size());
        if (error != 0 && error != EINTR) return {Outcome::failed, IoError{error}, sent.written};
        // A blocked send that a signal interrupts after taking some bytes
        // returns their count, not EINTR: check for signals after both.
        if (interrupted && waiting.stop_for_signal()) return {Outcome::interrupted, {}, sent.written};
    }
    return sent;
}

}  // namespace

Sent finish_line(int socket, std::string_view line, ssize_t result, Waiting& waiting) {
    if (result == 0) return {Outcome::failed, IoError{IoError::write_zero}, 0};
    Sent sent;
    if (result > 0) {
        sent.written = static_cast<std::size_t>(result);
    } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        return {Outcome::failed, IoError{errno}, 0};
    }
    return send_rest(socket, line, sent, waiting);
}

}  // namespace halvex::io
