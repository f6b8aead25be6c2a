// Arbitrary server bytes through the formatting of a "Received: " line,
// checked against a model written from the definitions rather than from the
// library's tables: a UTF-8 sequence is well formed when it is the encoding
// of a scalar value, and an ill-formed stretch is replaced by one U+FFFD per
// maximal prefix of some well-formed sequence (what Python's
// bytes.decode("utf-8", "replace") does).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "io/line_text.hpp"

namespace {

using CodePoints = std::vector<char32_t>;

constexpr char32_t replacement = 0xFFFD;

bool is_scalar_value(char32_t c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

// The shortest UTF-8 encoding of a code point, as the standard defines it.
std::string encode(char32_t c) {
    std::string out;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

std::string encode_all(const CodePoints& text) {
    std::string out;
    for (char32_t c : text) out += encode(c);
    return out;
}

// Reads `bytes` as one encoded scalar value by the bit layout of a sequence
// of its length; true only when encoding the value back gives the same bytes.
bool is_whole_encoding(std::string_view bytes, char32_t& value) {
    value = static_cast<unsigned char>(bytes[0]);
    if (bytes.size() > 1) value &= 0x7Fu >> bytes.size();
    for (std::size_t k = 1; k < bytes.size(); ++k) value = (value << 6) | (static_cast<unsigned char>(bytes[k]) & 0x3F);
    return is_scalar_value(value) && encode(value) == bytes;
}

// Every proper prefix of the encoding of a scalar value, found by
// enumeration, so that the model shares no table with the library.
bool is_proper_prefix(std::string_view bytes) {
    static const std::unordered_set<std::string> prefixes = [] {
        std::unordered_set<std::string> found;
        for (char32_t c = 0x80; c <= 0x10FFFF; ++c) {
            if (!is_scalar_value(c)) continue;
            std::string bytes = encode(c);
            for (std::size_t k = 1; k < bytes.size(); ++k) found.insert(bytes.substr(0, k));
        }
        return found;
    }();
    return prefixes.count(std::string(bytes)) != 0;
}

struct Step {
    std::size_t length;  // bytes taken
    bool whole;          // a well-formed character, else one U+FFFD
    char32_t value;
};

// The character or the maximal ill-formed stretch that starts at bytes[0].
Step step_at(std::string_view bytes) {
    Step step{1, false, replacement};
    for (std::size_t k = 1; k <= 4 && k <= bytes.size(); ++k) {
        std::string_view piece = bytes.substr(0, k);
        char32_t value = 0;
        if (is_whole_encoding(piece, value)) return {k, true, value};
        if (is_proper_prefix(piece)) step.length = k;
    }
    return step;
}

CodePoints decode_replacing(std::string_view bytes) {
    CodePoints text;
    while (!bytes.empty()) {
        Step step = step_at(bytes);
        text.push_back(step.value);
        bytes.remove_prefix(step.length);
    }
    return text;
}

bool is_valid_utf8(std::string_view bytes) {
    while (!bytes.empty()) {
        Step step = step_at(bytes);
        if (!step.whole) return false;
        bytes.remove_prefix(step.length);
    }
    return true;
}

// The White_Space property of the Unicode character database.
bool is_white_space(char32_t c) {
    static const std::unordered_set<char32_t> listed = {
        0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,   0x1680, 0x2000, 0x2001, 0x2002, 0x2003,
        0x2004, 0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
    return listed.count(c) != 0;
}

CodePoints trimmed(CodePoints text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && is_white_space(text[begin])) ++begin;
    while (end > begin && is_white_space(text[end - 1])) --end;
    return CodePoints(text.begin() + static_cast<std::ptrdiff_t>(begin),
                      text.begin() + static_cast<std::ptrdiff_t>(end));
}

void check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view raw(reinterpret_cast<const char*>(data), size);
    const CodePoints decoded = decode_replacing(raw);
    const std::string decoded_text = encode_all(decoded);

    std::string lossy = "kept|";
    halvex::io::append_lossy_utf8(raw, lossy);
    check(lossy == "kept|" + decoded_text);

    check(halvex::io::trim_white_space(decoded_text) == encode_all(trimmed(decoded)));

    std::string line = "left over from the previous line";
    halvex::io::format_received_line(raw, line);
    const std::string expected = "Received: " + encode_all(trimmed(decoded)) + "\n";
    check(line == expected);
    check(is_valid_utf8(line));

    // A plain ASCII line is printed without the copy, and must read the same.
    std::string_view ascii_text;
    if (halvex::io::trimmed_ascii_line(raw, ascii_text)) check("Received: " + std::string(ascii_text) + "\n" == expected);
    return 0;
}
