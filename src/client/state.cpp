#include "client/state.hpp"

#include <charconv>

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

ConnectResult ClientState::connect(io::Waiting& waiting) {
    io::Opened opened = io::open_connection(settings_.server, waiting);
    if (opened.outcome == io::Outcome::interrupted) return {Connected::interrupted, {}};
    if (opened.outcome == io::Outcome::failed) return {Connected::failed, opened.error};
    io::IoError error;
    int reader_socket = io::duplicate_for_reader(opened.socket, error);
    if (reader_socket < 0) {
        io::let_go(opened.socket);
        return {Connected::duplicate_failed, error};
    }
    let_go_of_stream();
    stream_ = opened.socket;
    if (int failure = io::start_reader(reader_socket); failure != 0)
        return {Connected::thread_failed, io::IoError{failure}};
    return {};
}

bool ClientState::disconnect() {
    if (stream_ < 0) return false;
    let_go_of_stream();
    return true;
}

void ClientState::half_close_stream() const {
    if (stream_ >= 0) io::half_close(stream_);
}

void ClientState::let_go_of_stream() {
    if (stream_ >= 0) io::let_go(stream_);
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
