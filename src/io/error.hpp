// A failed system call as a small value, and its text.
#pragma once

#include <string>

namespace halvex::io {

// An errno value, or `write_zero` for a send that took nothing.
struct IoError {
    static constexpr int write_zero = -1;
    int code = 0;

    explicit operator bool() const { return code != 0; }
};

// "Broken pipe (os error 32)", or "failed to write whole buffer".
std::string describe(IoError error);

// The system's description alone ("Broken pipe").
std::string system_message(int code);

}  // namespace halvex::io
