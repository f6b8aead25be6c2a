// The process-wide writer of standard output (file descriptor 1), shared by
// the reader threads and print_details.  It is not Python's sys.stdout.
#pragma once

#include <initializer_list>
#include <span>
#include <string_view>

#include "io/error.hpp"
#include "io/waiting.hpp"

namespace halvex::io {

struct Written {
    Outcome outcome = Outcome::done;
    int error = 0;  // errno of a failed write
};

// The most pieces a line or a report may come in.
inline constexpr std::size_t max_pieces = 8;

// Writes one whole line, given in pieces, under the writer's lock, so that
// lines of several threads never mix; a line in pieces goes out in one
// `writev`, without being copied together first.  Writes to a closed
// descriptor are dropped and count as done; a non-blocking descriptor is
// waited for.  `waiting` may stop the write for a signal at any point: a
// line it cuts is left unfinished, and the next line anyone writes starts
// with a line feed, on a line of its own.
Written write_stdout_line(std::span<const std::string_view> pieces, Waiting& waiting);
// The same for a thread that waits in place (the reader), without a call
// through `Waiting` at every step.
Written write_stdout_line(std::span<const std::string_view> pieces, PlainWaiting& waiting);

inline Written write_stdout_line(std::string_view line, Waiting& waiting) {
    return write_stdout_line({&line, 1}, waiting);
}

// In a forked child: the one thread that runs there holds nothing.
void reopen_output_after_fork();

// Where in the library's source a report comes from.
struct SourcePlace {
    std::string_view file;
    unsigned line = 0;
};

// Writes "halvex_rs: <pieces>\n" to standard error, with " (at <file>:<line>)"
// before the line feed when `place` is given.  One system call when the
// descriptor takes it whole, so that reports of two threads do not mix;
// unlocked and best effort (nothing can be done when it fails); allocates
// nothing, so it may report that memory ran out.
void report_to_stderr(std::initializer_list<std::string_view> pieces, const SourcePlace* place = nullptr) noexcept;

}  // namespace halvex::io
