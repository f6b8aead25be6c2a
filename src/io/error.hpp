// A failed system call as a small value, its text, and how a blocking
// operation ended: shared by the socket and the writer of standard output.
#pragma once

#include <string>

namespace halvex::io {

// An errno value, or `write_zero` for a send that took nothing.
struct IoError {
    static constexpr int write_zero = -1;
    int code = 0;

    explicit operator bool() const { return code != 0; }
};

// How a blocking operation ended.
enum class Outcome { done, failed, interrupted };

// "Broken pipe (os error 32)", or "failed to write whole buffer".
std::string describe(IoError error);

// The system's description alone ("Broken pipe").
std::string system_message(int code);

}  // namespace halvex::io
