// The process-wide writer of standard output (file descriptor 1), shared by
// the reader threads and print_details.  It is not Python's sys.stdout.
#pragma once

#include <string_view>

#include "io/socket.hpp"
#include "io/waiting.hpp"

namespace halvex::io {

struct Written {
    Outcome outcome = Outcome::done;
    int error = 0;  // errno of a failed write
};

// Writes one whole line under the writer's lock, so that lines of several
// threads never mix.  Writes to a closed descriptor are dropped and count as
// done; a non-blocking descriptor is waited for.  `waiting` may stop the
// write for a signal only before its first byte, so a line is never cut.
Written write_stdout_line(std::string_view line, Waiting& waiting);

// Writes "halvex_rs: <text>\n" to standard error in one call, unlocked and
// best effort: nothing can be done when that fails.
void report_to_stderr(std::string_view text);

}  // namespace halvex::io
