// The Python parameters of a command, as its field table gives them.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>

#include "commands/fields.hpp"

namespace halvex::python {

// Who calls: a client method (which fills some fields itself) or a constructor.
enum class Caller { Client, Constructor };

template <class Field>
constexpr bool is_parameter(const Field& field, Caller caller) {
    return caller == Caller::Constructor || field.client_source == commands::FromClient::Argument;
}

template <class R, Caller C>
constexpr std::size_t parameter_count() {
    std::size_t count = 0;
    commands::for_each_field<R>([&](const auto& field) { count += is_parameter(field, C) ? 1 : 0; });
    return count;
}

template <class R, Caller C>
constexpr auto parameter_names() {
    std::array<std::string_view, parameter_count<R, C>()> names{};
    std::size_t k = 0;
    commands::for_each_field<R>([&](const auto& field) {
        if (is_parameter(field, C)) names[k++] = field.name;
    });
    return names;
}

template <class R, Caller C>
inline constexpr auto parameter_names_v = parameter_names<R, C>();

// Appends `item` to the comma-separated `list`.
inline void append_listed(std::string& list, std::string_view item) {
    if (!list.empty()) list += ", ";
    list += item;
}

// "a, b, c", led by `lead` ("$self" for a method's text signature) if given.
inline std::string parameter_list(std::span<const std::string_view> names, std::string_view lead = "") {
    std::string text(lead);
    for (std::string_view name : names) append_listed(text, name);
    return text;
}

template <class R, Caller C>
std::string parameter_list(std::string_view lead = "") {
    return parameter_list(parameter_names_v<R, C>, lead);
}

template <class Field>
inline constexpr bool accepts_none =
    commands::is_optional_v<typename Field::member_type> ||
    !std::is_same_v<std::remove_cvref_t<decltype(Field::fallback)>, commands::NoFallback>;

}  // namespace halvex::python
