// The union of all protocol commands and the text each one travels as.
#pragma once

#include <array>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "commands/records.hpp"

namespace halvex::commands {

// Variant order is part of the interface: it orders the Python classes too.
using Command = Catalogue::apply<std::variant>;

inline constexpr std::size_t command_count = std::variant_size_v<Command>;

template <std::size_t I>
using record_at = std::variant_alternative_t<I, Command>;

template <class R, class... All>
constexpr std::size_t position_in(RecordList<All...>) {
    constexpr bool is_r[] = {std::is_same_v<R, All>...};
    std::size_t position = 0;
    while (position < sizeof...(All) && !is_r[position]) ++position;
    return position;
}

// The variant index of each client method, in the client's order.
inline constexpr auto client_method_order = []<class... R>(RecordList<R...>) {
    return std::array<std::size_t, sizeof...(R)>{position_in<R>(Catalogue{})...};
}(ClientMethodOrder{});
static_assert(client_method_order.size() == command_count);

// A field holds an integer, a bool, text or one of the listed parameter
// kinds (primitives/values.hpp); everything that reads fields handles these.
template <class T>
concept FieldValue = std::is_integral_v<T> || std::is_same_v<T, std::string> || ParameterKind<T>;

template <class R>
constexpr bool fields_hold_known_values() {
    bool known = true;
    for_each_field<R>([&](const auto& field) {
        known &= FieldValue<value_of_t<typename std::remove_cvref_t<decltype(field)>::member_type>>;
    });
    return known;
}

static_assert([]<class... R>(RecordList<R...>) { return (fields_hold_known_values<R>() && ...); }(Catalogue{}),
              "a field's type is neither an integer, text nor a kind listed in HALVEX_PARAMETER_KINDS");

// Anything that takes pieces of text and says whether it took each one.
template <class S>
concept TextSink = requires(S& sink, std::string_view piece) {
    { sink.put(piece) } -> std::same_as<bool>;
};

// A sink that appends to a string; it never refuses.
struct StringSink {
    std::string& out;
    bool put(std::string_view piece) {
        out.append(piece);
        return true;
    }
};

// A sink writing into memory sized beforehand (see text_length_bound).
struct BufferSink {
    char* cursor;
    bool put(std::string_view piece) {
        std::memcpy(cursor, piece.data(), piece.size());
        cursor += piece.size();
        return true;
    }
};

namespace detail {

// The most characters any integer value takes (a signed 64-bit minimum).
inline constexpr std::size_t max_integer_width = 20;

template <class T>
std::size_t value_width_bound(const T& value) {
    if constexpr (std::is_same_v<T, std::string>) {
        return value.size();
    } else if constexpr (std::is_base_of_v<Constant, T>) {
        return value.wire_text.size();
    } else {
        return max_integer_width;
    }
}

// "00", "01", ... "99": two digits a step, as the standard library does,
// without first counting the digits.
inline constexpr auto digit_pairs = [] {
    std::array<char, 200> pairs{};
    for (std::size_t k = 0; k < 100; ++k) {
        pairs[2 * k] = static_cast<char>('0' + k / 10);
        pairs[2 * k + 1] = static_cast<char>('0' + k % 10);
    }
    return pairs;
}();

// Writes the decimal text of `value` so that it ends at `end`; returns its start.
template <class T>
char* decimal_before(char* end, T value) {
    using U = std::make_unsigned_t<T>;
    auto magnitude = static_cast<U>(value);
    if constexpr (std::is_signed_v<T>) {
        if (value < 0) magnitude = static_cast<U>(U{0} - magnitude);
    }
    while (magnitude >= 100) {
        end -= 2;
        std::memcpy(end, &digit_pairs[2 * (magnitude % 100)], 2);
        magnitude = static_cast<U>(magnitude / 100);
    }
    if (magnitude >= 10) {
        end -= 2;
        std::memcpy(end, &digit_pairs[2 * magnitude], 2);
    } else {
        *--end = static_cast<char>('0' + magnitude);
    }
    if constexpr (std::is_signed_v<T>) {
        if (value < 0) *--end = '-';
    }
    return end;
}

template <class T, TextSink S>
[[gnu::always_inline]] inline bool put_value(S& sink, const T& value) {
    if constexpr (std::is_same_v<T, std::string>) {
        return sink.put(value);
    } else if constexpr (std::is_base_of_v<Constant, T>) {
        return sink.put(value.wire_text);
    } else if constexpr (std::is_same_v<T, bool>) {
        return sink.put(value ? "1" : "0");
    } else if constexpr (std::is_enum_v<T>) {
        return put_value(sink, static_cast<std::underlying_type_t<T>>(value));
    } else if (static_cast<std::make_unsigned_t<T>>(value) < 10) {  // a digit (negatives wrap to large)
        const char digit = static_cast<char>('0' + value);
        return sink.put(std::string_view(&digit, 1));
    } else {
        char digits[max_integer_width];
        char* end = digits + sizeof digits;
        char* start = decimal_before(end, value);
        return sink.put(std::string_view(start, static_cast<std::size_t>(end - start)));
    }
}

// Writes field I of the record when it has a value.  The prefix is a
// constant here, so that writing it into memory takes a few moves.
template <std::size_t I, class R, TextSink S>
[[gnu::always_inline]] inline bool render_field(const R& record, S& sink) {
    constexpr const auto& field = std::get<I>(fields_of<R>);
    constexpr std::string_view prefix = field.prefix;
    const auto& member = field.of(record);
    if constexpr (is_optional_v<std::remove_cvref_t<decltype(member)>>) {
        return !member || (sink.put(prefix) && put_value(sink, *member));
    } else {
        return sink.put(prefix) && put_value(sink, member);
    }
}

// Calls f(prefix, value) for every field that is written, in order.
template <class R, class F>
bool for_each_written(const R& record, F&& f) {
    bool ok = true;
    for_each_field<R>([&](const auto& field) {
        if (!ok) return;
        const auto& member = field.of(record);
        if constexpr (is_optional_v<std::remove_cvref_t<decltype(member)>>) {
            if (member) ok = f(field.prefix, *member);
        } else {
            ok = f(field.prefix, member);
        }
    });
    return ok;
}

}  // namespace detail

// Writes the record's text; stops at the first refused piece and reports it.
template <class R, TextSink S>
bool render_record(const R& record, S& sink) {
    constexpr std::string_view keyword = R::info.keyword;
    if (!sink.put(keyword)) return false;
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
        return (detail::render_field<I>(record, sink) && ...);
    }(std::make_index_sequence<field_count<R>>{});
}

template <TextSink S>
bool render(const Command& command, S& sink) {
    return std::visit([&](const auto& record) { return render_record(record, sink); }, command);
}

// An upper bound of the text's length, so that a string is sized once.
template <class R>
std::size_t text_length_bound(const R& record) {
    std::size_t bound = R::info.keyword.size();
    detail::for_each_written(record, [&](std::string_view prefix, const auto& value) {
        bound += prefix.size() + detail::value_width_bound(value);
        return true;
    });
    return bound;
}

// Writes the record's text at `out`, which has room for
// text_length_bound(record) characters; returns the end of the text.
template <class R>
char* write_record(const R& record, char* out) {
    BufferSink sink{out};
    render_record(record, sink);
    return sink.cursor;
}

// Appends the record's text to `out`, growing it at most once; `spare`
// keeps room for what the caller appends next.
template <class R>
void append_record_text(const R& record, std::string& out, std::size_t spare = 0) {
    std::size_t start = out.size();
    std::size_t bound = text_length_bound(record);
    out.reserve(start + bound + spare);
    out.resize(start + bound);
    char* end = write_record(record, out.data() + start);
    out.resize(static_cast<std::size_t>(end - out.data()));
}

inline void append_text(const Command& command, std::string& out, std::size_t spare = 0) {
    std::visit([&](const auto& record) { append_record_text(record, out, spare); }, command);
}

inline std::string command_to_text(Command command) {
    std::string text;
    append_text(command, text);
    return text;
}

}  // namespace halvex::commands
