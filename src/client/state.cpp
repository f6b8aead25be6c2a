#include "client/state.hpp"

#include <charconv>

#include "io/forks.hpp"
#include "io/reader.hpp"

namespace halvex::client {
namespace {

// Lines larger than this do not keep their buffer after they are sent.
constexpr std::size_t kept_line_capacity = 64 * 1024;

// The widest tag: 2**64 - 1 has twenty digits.
constexpr std::size_t max_tag_digits = 20;

void append_tag_suffix(std::string& line, std::uint64_t tag) {
    char digits[max_tag_digits];
    auto end = std::to_chars(digits, digits + sizeof digits, tag).ptr;
    line.append(" COMMANDTAG=").append(digits, end).push_back('\n');
}

}  // namespace

io::Opened ClientState::open(io::Waiting& waiting) {
    Attempt attempt{{}, io::child_generation()};
    attempts_.push_back(&attempt);
    io::Opened opened = io::open_connection(settings_.server, waiting, attempt.connect);
    std::erase(attempts_, &attempt);
    return opened;
}

ConnectResult ClientState::install(const io::Opened& opened) {
    if (opened.outcome == io::Outcome::interrupted) return {Connected::interrupted, {}};
    if (opened.outcome == io::Outcome::failed) return {Connected::failed, opened.error};
    io::IoError error;
    int reader_socket = io::duplicate_for_reader(opened.socket, error);
    if (reader_socket < 0) {
        io::let_go(opened.socket, opened.forks_at_open);
        return {Connected::duplicate_failed, error};
    }
    let_go_of_stream();
    stream_ = opened.socket;
    stream_forks_at_open_ = opened.forks_at_open;
    if (int failure = io::start_reader(reader_socket, opened.forks_at_open); failure != 0)
        return {Connected::thread_failed, io::IoError{failure}};
    return {};
}

ConnectResult ClientState::connect(io::Waiting& waiting) { return install(open(waiting)); }

bool ClientState::disconnect() {
    bool cancelled = cancel_attempts();
    if (stream_ < 0) return cancelled;
    let_go_of_stream();
    return true;
}

// Attempts begun before this process was forked belong to threads that do
// not exist here, and their sockets to the parent: they are only forgotten.
bool ClientState::cancel_attempts() {
    bool cancelled = false;
    for (Attempt* attempt : attempts_) {
        if (attempt->generation != io::child_generation() || attempt->connect.cancelled) continue;
        io::cancel_connect(attempt->connect);
        cancelled = true;
    }
    std::erase_if(attempts_, [](const Attempt* attempt) { return attempt->generation != io::child_generation(); });
    return cancelled;
}

void ClientState::half_close_stream() const {
    if (stream_ >= 0 && !io::forked_since(stream_forks_at_open_)) io::half_close(stream_);
}

void ClientState::let_go_of_stream() {
    if (stream_ >= 0) io::let_go(stream_, stream_forks_at_open_);
    stream_ = -1;
}

TransmitResult ClientState::transmit(io::Waiting& waiting) {
    if (stream_ < 0) return {Transmitted::no_connection, {}, 0};
    append_tag_suffix(line_, command_tag_);
    io::Sent sent = io::send_line(stream_, line_, waiting);
    if (line_.capacity() > kept_line_capacity) std::string().swap(line_);
    switch (sent.outcome) {
        case io::Outcome::done:
            return {Transmitted::sent, {}, command_tag_++};
        case io::Outcome::failed:
            return {Transmitted::failed, sent.error, 0};
        case io::Outcome::interrupted:
            if (sent.written > 0) let_go_of_stream();
            return {Transmitted::interrupted, {}, 0};
    }
    return {Transmitted::failed, sent.error, 0};
}

std::string ClientState::details_line() const {
    return "HalvexClient(server: " + io::address_text(settings_.server) +
           ", control_port: " + std::to_string(settings_.control_port) +
           ", transport_channel_port: " + std::to_string(settings_.transport_channel_port) +
           ", username: " + settings_.username + ", password: " + settings_.password + ")\n";
}

}  // namespace halvex::client
