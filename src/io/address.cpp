/*
 * Fills a ServerAddress from text by trying IPv4 first and then IPv6 with inet_pton. set_port and
 * address_text branch on the stored family and treat any family but AF_INET as IPv6, so a default
 * or failed address (family zero) takes the IPv6 path.
 */
#include "io/address.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

namespace halvex::io {

bool parse_address(std::string_view text, ServerAddress& out) {
    // inet_pton reads a C string: an embedded NUL would cut the text short.
    if (text.find('\0') != std::string_view::npos) return false;
    // Copied so that inet_pton gets a NUL-terminated string.
    std::string address(text);
    // Reset first so that a failed parse leaves family and length zero and the unused storage
    // bytes zeroed.
    out = ServerAddress{};
    auto* v4 = reinterpret_cast<sockaddr_in*>(&out.storage);
    if (inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        out.length = sizeof(sockaddr_in);
        return true;
    }
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&out.storage);
    if (inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        out.length = sizeof(sockaddr_in6);
        return true;
    }
    return false;
}

void set_port(ServerAddress& address, std::uint16_t port) {
    if (address.storage.ss_family == AF_INET) {
        reinterpret_cast<sockaddr_in*>(&address.storage)->sin_port = htons(port);
    } else {
        reinterpret_cast<sockaddr_in6*>(&address.storage)->sin6_port = htons(port);
    }
}

std::string address_text(const ServerAddress& address) {
    char text[INET6_ADDRSTRLEN] = {};
    const void* raw = nullptr;
    if (address.storage.ss_family == AF_INET) {
        raw = &reinterpret_cast<const sockaddr_in*>(&address.storage)->sin_addr;
    } else {
        raw = &reinterpret_cast<const sockaddr_in6*>(&address.storage)->sin6_addr;
    }
    inet_ntop(address.storage.ss_family, raw, text, sizeof text);
    return text;
}

}  // namespace halvex::io
