// Turning raw server bytes into a printable line: lossy UTF-8 decoding and
// trimming.  Pure functions, free of sockets and Python.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace halvex::io {

// Appends `bytes` to `out` as UTF-8, replacing every maximal invalid
// subsequence with U+FFFD, the way Python's errors="replace" decodes.
void append_lossy_utf8(std::string_view bytes, std::string& out);

// `text` (valid UTF-8) without leading and trailing White_Space characters.
std::string_view trim_white_space(std::string_view text);

inline constexpr std::string_view received_prefix = "Received: ";

// "Received: <trimmed line>\n" for the raw bytes of one server line.
void format_received_line(std::string_view raw_line, std::string& out);

// The trimmed line of a server line that is plain ASCII, which needs
// neither decoding nor a copy; false for a line with any other byte.
bool trimmed_ascii_line(std::string_view raw_line, std::string_view& text);

}  // namespace halvex::io
