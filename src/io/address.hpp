// The server's address: parsed from text, given a port, written as text.
// Pure functions over the C library's parser, free of sockets.
#pragma once

#include <sys/socket.h>
#include <cstdint>
#include <string>
#include <string_view>

namespace halvex::io {

struct ServerAddress {
    sockaddr_storage storage{};
    socklen_t length = 0;
};

// Parses a whole text as an IPv4 or IPv6 address (no names, brackets, ports
// or zone indexes).
bool parse_address(std::string_view text, ServerAddress& out);
void set_port(ServerAddress& address, std::uint16_t port);
// The standard text form (RFC 5952 for IPv6).
std::string address_text(const ServerAddress& address);

}  // namespace halvex::io
