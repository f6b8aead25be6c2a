#include "io/error.hpp"

#include <cstring>

namespace halvex::io {

std::string system_message(int code) {
    char buffer[256];
    // The GNU strerror_r may return a static string instead of filling the buffer.
    return strerror_r(code, buffer, sizeof buffer);
}

std::string describe(IoError error) {
    if (error.code == IoError::write_zero) return "failed to write whole buffer";
    return system_message(error.code) + " (os error " + std::to_string(error.code) + ")";
}

}  // namespace halvex::io
