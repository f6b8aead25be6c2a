// A client's state below Python: its settings, the command tag, the control
// connection, and the operations on them.  The Python-facing client runs
// each operation under its borrow with the interpreter held, except the
// waits, which go through `io::Waiting`.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "io/error.hpp"
#include "io/socket.hpp"
#include "io/waiting.hpp"

namespace halvex::client {

struct Settings {
    io::ServerAddress server;  // with the control port set
    std::uint16_t control_port = 0;
    std::uint16_t transport_channel_port = 0;
    std::string username;
    std::string password;
};

// How a connect ended.
enum class Connected { yes, failed, interrupted, duplicate_failed, thread_failed };

struct ConnectResult {
    Connected outcome = Connected::yes;
    io::IoError error;
};

// How a transmission ended.
enum class Transmitted { sent, no_connection, failed, interrupted };

struct TransmitResult {
    Transmitted outcome = Transmitted::sent;
    io::IoError error;
    std::uint64_t tag = 0;
};

class ClientState {
public:
    explicit ClientState(Settings settings) : settings_(std::move(settings)) {}
    ~ClientState() { let_go_of_stream(); }
    ClientState(const ClientState&) = delete;
    ClientState& operator=(const ClientState&) = delete;

    const Settings& settings() const { return settings_; }
    std::uint64_t command_tag() const { return command_tag_; }
    bool connected() const { return stream_ >= 0; }

    // Opens a new connection without touching the rest of the client, so it
    // needs no exclusive use of it; `disconnect` cancels it meanwhile.
    io::Opened open(io::Waiting& waiting);

    // Makes an opened connection the client's and starts its reader; the old
    // handle, if any, is let go of only now.  A failed `open` is only
    // reported: the client is not touched.
    ConnectResult install(const io::Opened& opened);

    // `open`, then `install` when it succeeded.
    ConnectResult connect(io::Waiting& waiting);

    // Cancels every pending `open` of this process and lets go of the
    // connection's handle; false when there was neither.
    bool disconnect();

    // Ends the sending direction without letting go of the handle, where
    // this process may (see io::let_go): a send blocked on it fails at
    // once, and the reader still reads.
    void half_close_stream() const;

    // The buffer that the next transmission sends: the caller puts the
    // command text in, `transmit` adds the tag suffix.
    std::string& line() { return line_; }

    // Sends the line with the tag suffix.  The tag advances only when the
    // whole line was written.  A line cut short by a signal gives the
    // connection up, so that no other line can be glued to its start.
    TransmitResult transmit(io::Waiting& waiting);

    // "HalvexClient(server: ..., password: ...)\n".
    std::string details_line() const;

private:
    void let_go_of_stream();
    bool cancel_attempts();

    struct Attempt {
        io::ConnectAttempt connect;
        std::uint64_t generation;  // io::child_generation() when it began
    };

    Settings settings_;
    std::uint64_t command_tag_ = 0;
    int stream_ = -1;
    std::uint64_t stream_forks_at_open_ = 0;
    std::vector<Attempt*> attempts_;  // pending opens, on their threads' stacks
    std::string line_;  // reused from send to send
};

}  // namespace halvex::client
