// The reader of a connection: a detached thread that prints every line the
// server sends as "Received: <line>", then "Connection closed.".
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace halvex::io {

// The longest server line printed whole.  Longer lines are printed cut at
// this length; the rest of them is skipped and counted on standard error.
inline constexpr std::size_t server_line_limit = std::size_t{1} << 20;

// Printed lines up to this size (prefix and line feed included) are copied
// into one piece for their write; longer ones are written in pieces.
inline constexpr std::size_t copied_line_limit = 2048;

// Splits received bytes into lines of at most `limit` bytes (without their
// line feed).  `on_line(std::string_view)` and `on_skipped(std::size_t)`
// return false to stop; `take` and `finish` then return false.
class ServerLines {
public:
    explicit ServerLines(std::size_t limit = server_line_limit) : limit_(limit) {}

    template <class OnLine, class OnSkipped>
    bool take(std::string_view bytes, OnLine&& on_line, OnSkipped&& on_skipped);

    // The end of the stream: a last line without a line feed is a line too.
    template <class OnLine, class OnSkipped>
    bool finish(OnLine&& on_line, OnSkipped&& on_skipped);

    // Memory held for a line not yet complete.
    std::size_t held_capacity() const { return line_.capacity(); }

private:
    void forget_line();
    template <class OnLine>
    bool hand_on(std::string_view raw, OnLine& on_line);
    template <class OnSkipped>
    bool end_skipping(OnSkipped& on_skipped);

    std::size_t limit_;
    std::string line_;       // the start of a line not yet complete
    bool skipping_ = false;  // inside the rest of a cut line
    std::size_t skipped_ = 0;
};

// Starts the detached reader thread on `socket`, a reader's handle from
// `new_reader_handle`, which the thread owns from then on.  Returns 0, or
// the pthread error number (the handle is then closed).
int start_reader(int socket);

// Buffers above this size are given back once their line is done.
inline constexpr std::size_t kept_buffer_capacity = 64 * 1024;

inline void ServerLines::forget_line() {
    line_.clear();
    if (line_.capacity() > kept_buffer_capacity) std::string().swap(line_);
}

template <class OnLine>
bool ServerLines::hand_on(std::string_view raw, OnLine& on_line) {
    bool go = on_line(raw);
    forget_line();
    return go;
}

template <class OnSkipped>
bool ServerLines::end_skipping(OnSkipped& on_skipped) {
    std::size_t skipped = skipped_;
    skipping_ = false;
    skipped_ = 0;
    return on_skipped(skipped);
}

template <class OnLine, class OnSkipped>
bool ServerLines::take(std::string_view bytes, OnLine&& on_line, OnSkipped&& on_skipped) {
    while (!bytes.empty()) {
        std::size_t end = bytes.find('\n');
        std::size_t length = end == std::string_view::npos ? bytes.size() : end;
        if (skipping_) {
            skipped_ += length;
            if (end == std::string_view::npos) return true;
            bytes.remove_prefix(end + 1);
            if (!end_skipping(on_skipped)) return false;
            continue;
        }
        std::size_t room = limit_ - line_.size();
        if (length > room) {  // too long: hand on what fits, skip the rest
            line_.append(bytes.substr(0, room));
            bytes.remove_prefix(room);
            skipping_ = true;
            if (!hand_on(line_, on_line)) return false;
            continue;
        }
        if (end == std::string_view::npos) {
            line_.append(bytes);
            return true;
        }
        // A line within one read is handed on straight from the buffer,
        // with nothing held to forget.
        std::string_view raw = bytes.substr(0, end);
        bytes.remove_prefix(end + 1);
        if (line_.empty()) {
            if (!on_line(raw)) return false;
            continue;
        }
        if (!hand_on(line_.append(raw), on_line)) return false;
    }
    return true;
}

template <class OnLine, class OnSkipped>
bool ServerLines::finish(OnLine&& on_line, OnSkipped&& on_skipped) {
    if (skipping_) return end_skipping(on_skipped);
    return line_.empty() || hand_on(line_, on_line);
}

}  // namespace halvex::io
