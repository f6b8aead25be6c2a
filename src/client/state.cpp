#include "client/state.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>

#include "io/lifecycle.hpp"
#include "io/reader.hpp"

namespace halvex::client {
namespace {

// Lines larger than this do not keep their buffer after they are sent.
constexpr std::size_t kept_line_capacity = 64 * 1024;

// The first buffer's size: most commands fit.
constexpr std::size_t least_line_capacity = 256;

// The widest tag: 2**64 - 1 has twenty digits.
constexpr std::size_t max_tag_digits = 20;

constexpr std::string_view tag_key = " COMMANDTAG=";

}  // namespace

void TagSuffix::set(std::uint64_t tag) {
    static_assert(capacity >= tag_key.size() + max_tag_digits + 1);
    tag_ = tag;
    std::memcpy(text_, tag_key.data(), tag_key.size());
    char* end = std::to_chars(text_ + tag_key.size(), text_ + tag_key.size() + max_tag_digits, tag).ptr;
    *end++ = '\n';
    size_ = static_cast<std::size_t>(end - text_);
}

void TagSuffix::advance() {
    if (tag_ == std::numeric_limits<std::uint64_t>::max()) return set(0);  // wraps around, as the number does
    // Counts up in decimal from the last digit; a carry out of the first
    // digit (the tag gains a digit) writes the text anew.
    for (std::size_t k = size_ - 2; k >= tag_key.size(); --k) {
        if (text_[k] != '9') {
            ++text_[k];
            ++tag_;
            return;
        }
        text_[k] = '0';
    }
    set(tag_ + 1);
}

io::Opened ClientState::open(io::Waiting& waiting) { return io::open_connection(settings_.server, waiting, this); }

ConnectResult ClientState::install(const io::Opened& opened) {
    if (opened.outcome == io::Outcome::interrupted) return {Connected::interrupted, {}};
    if (opened.outcome == io::Outcome::failed) return {Connected::failed, opened.error};
    io::IoError error;
    int reader_socket = io::new_reader_handle(opened.connection, error);
    if (reader_socket < 0) {
        io::let_go(opened.connection);
        return {Connected::duplicate_failed, error};
    }
    let_go_of_stream();
    stream_ = opened.connection;
    if (int failure = io::start_reader(reader_socket); failure != 0) return {Connected::thread_failed, io::IoError{failure}};
    return {};
}

ConnectResult ClientState::connect(io::Waiting& waiting) { return install(open(waiting)); }

bool ClientState::disconnect() {
    bool cancelled = io::cancel_attempts(this) > 0;
    bool held = stream_.ours();
    let_go_of_stream();
    return held || cancelled;
}

void ClientState::half_close_stream() const { io::half_close(stream_); }

// A connection of another process (inherited through a fork) is only
// forgotten: that process's copy of it was closed at the fork.
void ClientState::let_go_of_stream() {
    io::let_go(stream_);
    stream_ = {};
}

char* ClientState::grown_line(std::size_t text_size) {
    std::size_t capacity = std::max(text_size + tag_suffix_capacity, least_line_capacity);
    line_.reset(new char[capacity]);  // left uninitialised: every send writes what it sends
    line_capacity_ = capacity;
    return line_.get();
}

TransmitResult ClientState::send_with_tag(char* text_end, io::Waiting& waiting) {
    char* line_end = tag_suffix_.write(text_end);
    io::Sent sent = io::send_line(stream_.socket, {line_.get(), static_cast<std::size_t>(line_end - line_.get())}, waiting);
    if (line_capacity_ > kept_line_capacity) {
        line_.reset();
        line_capacity_ = 0;
    }
    std::uint64_t tag = 0;
    switch (sent.outcome) {
        case io::Outcome::done:
            tag = tag_suffix_.tag();
            tag_suffix_.advance();
            return {Transmitted::sent, {}, tag};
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
