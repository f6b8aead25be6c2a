// Arbitrary text as a server address: accepted exactly when it is a
// dotted-decimal IPv4 address (four parts 0 to 255 without leading zeros) or
// an RFC 4291 IPv6 address, as a parser written here from those rules says;
// the bytes agree; the text the library gives back parses to the same bytes.

#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "io/address.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Returns every piece between separators, empty ones included, so "1..2" gives "1", "" and "2",
// and a separator at either end leaves an empty first or last piece; empty text gives one empty
// piece, which the callers then reject.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (std::size_t at = text.find(separator); at != std::string_view::npos; at = text.find(separator)) {
        parts.push_back(text.substr(0, at));
        text.remove_prefix(at + 1);
    }
    parts.push_back(text);
    return parts;
}

// True on empty text, so the callers test emptiness themselves before calling this.
bool all_of(std::string_view text, bool (*accepted)(char)) {
    for (char c : text)
        if (!accepted(c)) return false;
    return true;
}

bool is_decimal(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_decimal(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

std::optional<Bytes> ipv4(std::string_view text) {
    std::vector<std::string_view> parts = split(text, '.');
    if (parts.size() != 4) return std::nullopt;
    Bytes bytes;
    for (std::string_view part : parts) {
        // At most three digits keeps std::stoi far from overflow, and the digit check means it
        // never throws.
        if (part.empty() || part.size() > 3 || !all_of(part, is_decimal)) return std::nullopt;
        // A leading zero is refused: "01" fails while "0" alone passes.
        if (part.size() > 1 && part[0] == '0') return std::nullopt;
        int value = std::stoi(std::string(part));
        // Three digits can still reach 999, so "256" is refused here.
        if (value > 255) return std::nullopt;
        bytes.push_back(static_cast<std::uint8_t>(value));
    }
    return bytes;
}

// The 16-bit groups of one side of "::"; the last group of the address may
// be a dotted IPv4 address, which counts as two groups.
std::optional<Bytes> ipv6_groups(std::string_view text, bool ends_the_address) {
    // Empty text gives no bytes rather than one empty group, which is how "::" at the start or end
    // of an address works.
    Bytes bytes;
    if (text.empty()) return bytes;
    std::vector<std::string_view> groups = split(text, ':');
    for (std::size_t k = 0; k < groups.size(); ++k) {
        std::string_view group = groups[k];
        if (ends_the_address && k + 1 == groups.size() && group.find('.') != std::string_view::npos) {
            std::optional<Bytes> tail = ipv4(group);
            if (!tail) return std::nullopt;
            bytes.insert(bytes.end(), tail->begin(), tail->end());
            continue;
        }
        // Up to four hex digits fit in 16 bits, and the checks keep std::stoul from throwing.
        if (group.empty() || group.size() > 4 || !all_of(group, is_hex)) return std::nullopt;
        unsigned long value = std::stoul(std::string(group), nullptr, 16);
        // The high byte goes first, so "abcd" becomes 0xAB, 0xCD.
        bytes.push_back(static_cast<std::uint8_t>(value >> 8));
        bytes.push_back(static_cast<std::uint8_t>(value & 0xFF));
    }
    return bytes;
}

std::optional<Bytes> ipv6(std::string_view text) {
    std::size_t gap = text.find("::");
    // Without "::" the address must come to exactly 16 bytes: eight groups, or six groups plus a
    // dotted tail.
    if (gap == std::string_view::npos) {
        std::optional<Bytes> bytes = ipv6_groups(text, true);
        if (!bytes || bytes->size() != 16) return std::nullopt;
        return bytes;
    }
    std::string_view after = text.substr(gap + 2);
    // A second "::" is refused; ":::" fails differently, since its tail ":" splits into two empty
    // groups.
    if (after.find("::") != std::string_view::npos) return std::nullopt;
    std::optional<Bytes> head = ipv6_groups(text.substr(0, gap), false);
    std::optional<Bytes> tail = ipv6_groups(after, true);
    // "::" stands for one group of zeros at least.
    if (!head || !tail || head->size() + tail->size() > 14) return std::nullopt;
    Bytes bytes = *head;
    // Zeros fill the gap: for "1::2" the head and tail hold 2 bytes each, the head is padded to 14
    // bytes, then the tail makes 16.
    bytes.resize(16 - tail->size(), 0);
    bytes.insert(bytes.end(), tail->begin(), tail->end());
    return bytes;
}

struct Parsed {
    int family;
    Bytes bytes;
};

std::optional<Parsed> model(std::string_view text) {
    if (std::optional<Bytes> bytes = ipv4(text)) return Parsed{AF_INET, *bytes};
    if (std::optional<Bytes> bytes = ipv6(text)) return Parsed{AF_INET6, *bytes};
    return std::nullopt;
}

// Copies the address bytes out of the storage at the sockaddr_in or sockaddr_in6 offset; any
// family other than AF_INET is read as IPv6.
Parsed parsed_bytes(const halvex::io::ServerAddress& address) {
    const auto* raw = reinterpret_cast<const std::uint8_t*>(&address.storage);
    if (address.storage.ss_family == AF_INET) {
        const auto* start = raw + offsetof(sockaddr_in, sin_addr);
        return {AF_INET, Bytes(start, start + 4)};
    }
    const auto* start = raw + offsetof(sockaddr_in6, sin6_addr);
    return {AF_INET6, Bytes(start, start + 16)};
}

socklen_t length_of(int family) { return family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6); }

void check(bool condition) {
    if (!condition) std::abort();
}

// The library's own text must parse back to the same family, bytes and length, and writing it
// again must give the same text.
void check_round_trip(const halvex::io::ServerAddress& address, std::string_view text) {
    Parsed first = parsed_bytes(address);
    std::string written = halvex::io::address_text(address);
    halvex::io::ServerAddress again;
    check(halvex::io::parse_address(written, again));
    Parsed second = parsed_bytes(again);
    check(second.family == first.family && second.bytes == first.bytes && again.length == address.length);
    check(halvex::io::address_text(again) == written);
    // Dotted decimal without leading zeros has one spelling only.
    if (first.family == AF_INET) check(written == text);

    // Changing the port must leave the written text unchanged.
    halvex::io::set_port(again, 0xBEEF);
    check(halvex::io::address_text(again) == written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    halvex::io::ServerAddress address;
    bool accepted = halvex::io::parse_address(text, address);
    // Input holding a NUL byte is expected to be rejected; otherwise the hand-written model
    // decides.
    std::optional<Parsed> expected = text.find('\0') == std::string_view::npos ? model(text) : std::nullopt;
    check(accepted == expected.has_value());
    if (!accepted) return 0;
    Parsed got = parsed_bytes(address);
    check(got.family == expected->family && got.bytes == expected->bytes);
    // The stored length must be the size of the socket address struct for that family.
    check(address.length == length_of(got.family));
    check_round_trip(address, text);
    return 0;
}
