#include "io/socket.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/time.h>
#include <cerrno>

#include "io/forks.hpp"
#include "io/syscalls.hpp"

namespace halvex::io {

bool parse_address(std::string_view text, ServerAddress& out) {
    // inet_pton reads a C string: an embedded NUL would cut the text short.
    if (text.find('\0') != std::string_view::npos) return false;
    std::string address(text);
    out = ServerAddress{};
    auto* v4 = reinterpret_cast<sockaddr_in*>(&out.storage);
    if (inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        out.length = sizeof(sockaddr_in);
        return true;
    }
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&out.storage);
    if (inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        out.length = sizeof(sockaddr_in6);
        return true;
    }
    return false;
}

void set_port(ServerAddress& address, std::uint16_t port) {
    if (address.storage.ss_family == AF_INET) {
        reinterpret_cast<sockaddr_in*>(&address.storage)->sin_port = htons(port);
    } else {
        reinterpret_cast<sockaddr_in6*>(&address.storage)->sin6_port = htons(port);
    }
}

std::string address_text(const ServerAddress& address) {
    char text[INET6_ADDRSTRLEN] = {};
    const void* raw = nullptr;
    if (address.storage.ss_family == AF_INET) {
        raw = &reinterpret_cast<const sockaddr_in*>(&address.storage)->sin_addr;
    } else {
        raw = &reinterpret_cast<const sockaddr_in6*>(&address.storage)->sin6_addr;
    }
    inet_ntop(address.storage.ss_family, raw, text, sizeof text);
    return text;
}

namespace {

// The lowest descriptor the library's sockets may have: with 0, 1 or 2
// closed, a socket there would receive what the process prints.
constexpr int lowest_socket_descriptor = 3;

// `socket` moved above the standard descriptors, or -1 (then closed).
int above_standard_descriptors(int socket, IoError& error) {
    if (socket >= lowest_socket_descriptor) return socket;
    int moved = sys().duplicate_above(socket, lowest_socket_descriptor);
    if (moved < 0) error = IoError{errno};
    sys().close(socket);
    return moved;
}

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

int connect_waiting(int socket, const ServerAddress& address, Waiting& waiting, const ConnectAttempt& attempt,
                    bool& stopped) {
    waiting.begin();
    int result = sys().connect(socket, reinterpret_cast<const sockaddr*>(&address.storage), address.length);
    int error = result < 0 ? errno : 0;
    waiting.end();
    while (error == EINTR && !attempt.cancelled) {
        if (waiting.stop_for_signal()) {
            stopped = true;
            return 0;
        }
        waiting.begin();
        error = finish_connect(socket);
        waiting.end();
    }
    return attempt.cancelled ? cancelled_connect_error : error;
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

Opened open_connection(const ServerAddress& address, Waiting& waiting, ConnectAttempt& attempt) {
    Opened opened;
    // A fork from now on makes the connection shared, even one that is
    // still being opened.
    opened.forks_at_open = forks_so_far();
    if (attempt.cancelled) {
        opened.error = IoError{cancelled_connect_error};
        return opened;
    }
    int socket = sys().socket(address.storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket < 0) {
        opened.error = IoError{errno};
        return opened;
    }
    socket = above_standard_descriptors(socket, opened.error);
    if (socket < 0) return opened;
    attempt.socket = socket;
    bool stopped = false;
    int error = connect_waiting(socket, address, waiting, attempt, stopped);
    attempt.socket = -1;
    if (stopped || error != 0) {
        sys().close(socket);
        opened.outcome = stopped ? Outcome::interrupted : Outcome::failed;
        opened.error = IoError{error};
        return opened;
    }
    configure(socket);
    opened.outcome = Outcome::done;
    opened.socket = socket;
    return opened;
}

void cancel_connect(ConnectAttempt& attempt) {
    attempt.cancelled = true;
    if (attempt.socket >= 0) sys().shutdown(attempt.socket, SHUT_RDWR);
}

int duplicate_for_reader(int socket, IoError& error) {
    int duplicate = sys().duplicate_above(socket, lowest_socket_descriptor);
    if (duplicate < 0) error = IoError{errno};
    return duplicate;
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

void half_close(int socket) { sys().shutdown(socket, SHUT_WR); }

void let_go(int socket, std::uint64_t forks_at_open) {
    if (!forked_since(forks_at_open)) half_close(socket);
    sys().close(socket);
}

}  // namespace halvex::io
