// The vocabulary of a command declaration: what a command is called and how
// each of its fields is named, filled and written.  Every layer (rendering,
// Python argument parsing, client methods, constructors, stubs) reads these
// descriptors, so a command is declared once, in records.hpp.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

namespace halvex::commands {

// Where a client method takes a field's value from: its own parameter
// (`Argument`), the client's credentials, or nowhere: `HiddenFallback`
// hides the field from the client method and writes its fallback.
enum class FromClient : std::uint8_t { Argument, Username, Password, HiddenFallback };

struct NoFallback {};

// The value that callers put in place of an absent (None) optional argument.
template <class V>
struct Fallback {
    V value;
};

// A field of a record: how it is reached, named, filled and written.
template <class Member, class Access, class Default = NoFallback>
struct Field {
    using member_type = Member;

    Access access;            // gives the field of a record
    std::string_view name;    // Python parameter name, also the member's name
    std::string_view prefix;  // written before the value: " " or " Key="
    Default fallback{};
    FromClient client_source = FromClient::Argument;

    template <class R>
    constexpr auto& of(R& record) const {
        return access(record);
    }
};

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
inline constexpr bool is_optional_v = is_optional<T>::value;

template <class T>
struct value_of {
    using type = T;
};
template <class T>
struct value_of<std::optional<T>> {
    using type = T;
};
template <class T>
using value_of_t = typename value_of<T>::type;

// How a field is written and filled, before HALVEX_FIELD binds it to its member.
template <class Default = NoFallback>
struct Layout {
    std::string_view prefix;
    Default fallback{};
    FromClient client_source = FromClient::Argument;

    constexpr Layout filled_by_client(FromClient source) const {
        Layout copy = *this;
        copy.client_source = source;
        return copy;
    }

    template <class Member, class Access>
    constexpr auto bind(std::string_view name, Access access) const {
        using Value = value_of_t<Member>;
        if constexpr (std::is_same_v<Default, NoFallback>) {
            return Field<Member, Access>{access, name, prefix, {}, client_source};
        } else {
            Fallback<Value> own{static_cast<Value>(fallback.value)};
            return Field<Member, Access, Fallback<Value>>{access, name, prefix, own, client_source};
        }
    }
};

// A value written after one space, whether required or optional.
constexpr Layout<> positional() { return {" "}; }

// A value that callers may leave to its fallback.
template <class V>
constexpr Layout<Fallback<V>> positional(Fallback<V> fallback) {
    return {" ", fallback};
}

// A value written as " Key=value"; `prefix` holds " Key=".
constexpr Layout<> pair(std::string_view prefix) { return {prefix}; }

template <class V>
constexpr Layout<Fallback<V>> pair(std::string_view prefix, Fallback<V> fallback) {
    return {prefix, fallback};
}

template <auto V>
inline constexpr Fallback<decltype(V)> defaults_to{V};

// How a client method reports a transmission failure.
struct OnSendFailure {
    std::string_view fatal_text;  // empty: the transmission error is raised unchanged

    constexpr bool is_fatal() const { return !fatal_text.empty(); }
};

constexpr OnSendFailure fatal(std::string_view text) { return {text}; }
inline constexpr OnSendFailure raise_unchanged{};

struct CommandInfo {
    std::string_view keyword;  // protocol keyword, also the variant and record name
    std::string_view name;     // snake-case name of the constructor and client method
    OnSendFailure on_send_failure;
    std::string_view client_name{};  // the client method's name where it differs from `name`

    constexpr std::string_view client_method() const { return client_name.empty() ? name : client_name; }
};

// Numbers the fields of a record in declaration order (see HALVEX_FIELD).
template <std::size_t I>
struct FieldPosition {};

template <class R, std::size_t I>
concept has_field_at = requires {
    R::field_at(FieldPosition<I>{});
};

template <class R, std::size_t I = 0>
constexpr std::size_t count_fields() {
    if constexpr (has_field_at<R, I>) {
        return count_fields<R, I + 1>();
    } else {
        return I;
    }
}

template <class R>
inline constexpr std::size_t field_count = count_fields<R>();

template <class R, std::size_t I>
constexpr auto field_descriptor() {
    return R::field_at(FieldPosition<I>{});
}

template <class R, std::size_t... I>
constexpr auto field_descriptors(std::index_sequence<I...>) {
    return std::tuple{field_descriptor<R, I>()...};
}

// The field descriptors of record R, in field order.
template <class R>
inline constexpr auto fields_of = field_descriptors<R>(std::make_index_sequence<field_count<R>>{});

// Calls f(field) for every field descriptor of record R, in field order.
template <class R, class F>
constexpr void for_each_field(F&& f) {
    std::apply([&](const auto&... field) { (f(field), ...); }, fields_of<R>);
}

// A list of command records.
template <class... R>
struct RecordList {
    static constexpr std::size_t size = sizeof...(R);

    template <template <class...> class Target>
    using apply = Target<R...>;
};

template <class... A, class... B>
constexpr RecordList<A..., B...> operator+(RecordList<A...>, RecordList<B...>) {
    return {};
}

// The list with `First` taken out and put in front.
template <class First, class... R>
constexpr auto moved_to_front(RecordList<R...>) {
    return (RecordList<First>{} + ... + std::conditional_t<std::is_same_v<R, First>, RecordList<>, RecordList<R>>{});
}

// True when the list holds every record declared between the counter values
// `before` and `after`, in declaration order: each HALVEX_COMMAND and each
// HALVEX_FIELD takes one counter value, so consecutive records leave no gap.
template <class... R>
constexpr bool lists_every_declaration(RecordList<R...>, int before, int after) {
    std::array<int, sizeof...(R)> ticks{R::declaration_tick...};
    std::array<int, sizeof...(R)> taken{1 + static_cast<int>(field_count<R>)...};
    int expected = before + 1;
    for (std::size_t k = 0; k < ticks.size(); ++k) {
        if (ticks[k] != expected) return false;
        expected += taken[k];
    }
    return expected == after;
}

}  // namespace halvex::commands

// Opens a command declaration inside its record: protocol keyword, snake-case
// name of the constructor and client method, failure behaviour and, where it
// differs, the client method's name.
#define HALVEX_COMMAND(...)                                             \
    static constexpr ::halvex::commands::CommandInfo info{__VA_ARGS__}; \
    static constexpr int declaration_tick = __COUNTER__

// Declares a member and its descriptor, so that the name is written once:
// HALVEX_FIELD(type, name, layout).  The counter numbers the fields in
// declaration order, counted from the record's HALVEX_COMMAND.
// clang-format off: one line per part of the declaration reads best here.
#define HALVEX_FIELD(type, member, ...)                                                                     \
    type member{};                                                                                          \
    static constexpr auto field_at(::halvex::commands::FieldPosition<__COUNTER__ - declaration_tick - 1>) { \
        return (__VA_ARGS__)                                                                                \
            .template bind<type>(                                                                           \
                #member, [](auto& record) -> auto& { return record.member; });                              \
    }
// clang-format on
