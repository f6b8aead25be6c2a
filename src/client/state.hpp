// A client's state below Python: its settings, the command tag, the control
// connection, and the operations on them.  The Python-facing client runs
// each operation under its borrow with the interpreter held, except the
// waits, which go through `io::Waiting`.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "io/address.hpp"
#include "io/error.hpp"
#include "io/process.hpp"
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

// " COMMANDTAG=<tag>\n" for the current tag, kept as text and counted up
// in place, so that a send copies it rather than formatting the number.
class TagSuffix {
public:
    // Room a line needs after its text: the suffix is copied whole.
    static constexpr std::size_t capacity = 40;

    TagSuffix() { set(0); }
    // Writes the suffix at `out`, which has `capacity` bytes of room; returns its end.
    char* write(char* out) const {
        std::memcpy(out, text_, capacity);
        return out + size_;
    }
    void advance();
    std::uint64_t tag() const { return tag_; }

private:
    void set(std::uint64_t tag);

    char text_[capacity];
    std::size_t size_ = 0;
    std::uint64_t tag_ = 0;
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
    std::uint64_t command_tag() const { return tag_suffix_.tag(); }
    // Whether the client holds a connection of this process: in a forked
    // child, the connection inherited from the parent is not the child's.
    bool connected() const { return stream_.ours(); }

    // Opens a new connection without touching the rest of the client, so it
    // needs no exclusive use of it; `disconnect` cancels it meanwhile.  The
    // attempt is registered before `waiting` first lets go of the
    // interpreter.
    io::Opened open(io::Waiting& waiting);

    // Makes an opened connection the client's and starts its reader; the old
    // handle, if any, is let go of only now.  A failed `open` is only
    // reported: the client is not touched.
    ConnectResult install(const io::Opened& opened);

    // `open`, then `install` when it succeeded.
    ConnectResult connect(io::Waiting& waiting);

    // Cancels every pending `open` of this client and lets go of the
    // connection; false when there was neither.
    bool disconnect();

    // Ends the sending direction without letting go of the handle: a send
    // blocked on it fails at once, and the reader still reads.
    void half_close_stream() const;

    // Sends `text` with the tag suffix.  The tag advances only when the
    // whole line was written.  A line cut short by a signal gives the
    // connection up, so that no other line can be glued to its start.
    TransmitResult transmit(std::string_view text, io::Waiting& waiting) {
        return transmit_written(text.size(), [&](char* out) { return copy_text(text, out); }, waiting);
    }

    // The same for a text that `write(char* out)` puts at `out`, taking at
    // most `bound` bytes and returning its end: the line is put together
    // once, in a buffer kept from send to send.
    template <class Write>
    TransmitResult transmit_written(std::size_t bound, Write&& write, io::Waiting& waiting) {
        if (!stream_.ours()) [[unlikely]]
            return {Transmitted::no_connection, {}, 0};
        char* text_end = write(line_room(bound));
        return send_with_tag(text_end, waiting);
    }

    // Memory kept for the next line.
    std::size_t line_capacity() const { return line_capacity_; }

    // "HalvexClient(server: ..., password: ...)\n".
    std::string details_line() const;

private:
    static char* copy_text(std::string_view text, char* out) {
        std::memcpy(out, text.data(), text.size());
        return out + text.size();
    }
    // The start of the line buffer, with room for a text of `text_size`
    // bytes and the tag suffix.  Grows only when the line does not fit.
    char* line_room(std::size_t text_size) {
        return text_size + tag_suffix_capacity <= line_capacity_ ? line_.get() : grown_line(text_size);
    }
    char* grown_line(std::size_t text_size);
    // Adds the tag suffix after the text that ends at `text_end`, then sends the line.
    TransmitResult send_with_tag(char* text_end, io::Waiting& waiting);
    void let_go_of_stream();

    static constexpr std::size_t tag_suffix_capacity = TagSuffix::capacity;

    Settings settings_;
    TagSuffix tag_suffix_;  // the command tag, and its text
    io::Connection stream_;
    std::unique_ptr<char[]> line_;  // reused from send to send, never cleared
    std::size_t line_capacity_ = 0;
};

}  // namespace halvex::client
