// The HalvexClient class's own surface, declared once: its constructor and
// the fixed methods around the generated command methods, with their
// parameters.  The type's method table, its argument parsing and the stub
// generator all read these declarations.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <tuple>

namespace halvex::python::surface {

template <std::size_t N>
struct Declared {
    std::string_view name;
    std::array<std::string_view, N> parameters;   // names, in order
    std::array<std::string_view, N> annotations;  // each parameter's type in the stubs
    std::string_view returns;                     // the return type in the stubs

    static constexpr std::size_t parameter_count = N;

    constexpr std::span<const std::string_view> names() const { return parameters; }
};

inline constexpr Declared<5> constructor{
    "HalvexClient",
    {"server", "control_port", "transport_channel_port", "username", "password"},
    {"str", "int | None", "int | None", "str | None", "str | None"},
    "HalvexClient",
};

// What the constructor puts in place of None (the password's is built in,
// see client_type.cpp).
inline constexpr std::uint16_t default_control_port = 1234;
inline constexpr std::uint16_t default_transport_channel_port = 1235;
inline constexpr std::string_view default_username = "user1";

inline constexpr Declared<0> connect{"connect", {}, {}, "None"};
inline constexpr Declared<0> disconnect{"disconnect", {}, {}, "None"};
inline constexpr Declared<1> send_raw_command{"send_raw_command", {"message"}, {"str"}, "int"};
inline constexpr Declared<1> send_command{"send_command", {"command"}, {"Command"}, "int"};
inline constexpr Declared<0> print_details{"print_details", {}, {}, "None"};

// A read-only property: the tag the next line will carry.
inline constexpr std::string_view command_tag = "command_tag";

// The fixed methods in the class's order: these, the command methods, then
// the trailing ones.
inline constexpr auto methods_before_commands = std::tuple{connect, disconnect, send_raw_command, send_command};
inline constexpr auto methods_after_commands = std::tuple{print_details};

}  // namespace halvex::python::surface
