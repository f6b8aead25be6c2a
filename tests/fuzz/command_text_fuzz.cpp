// An arbitrary command record, filled field by field from the input by the
// field's type, rendered every way the library renders: the text starts with
// the keyword, fits the precomputed bound, matches a plain concatenation of
// prefixes and values, and is the same whichever way it is written.

#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "commands/command.hpp"

namespace {

using namespace halvex;
using namespace halvex::commands;

constexpr std::size_t longest_text = 64;

// Constants point at static text in the library; here their texts live as
// long as the input that made them.
struct Filler {
    FuzzedDataProvider& input;
    std::deque<std::string>& texts;

    // A deque does not move its elements when more are pushed, so views into earlier texts stay
    // valid while later fields are filled.
    std::string_view kept_text() {
        texts.push_back(input.ConsumeRandomLengthString(longest_text));
        return texts.back();
    }

    // Chooses how to fill by the field's type; for an optional, one input bool decides whether it
    // is engaged, and its contents are then filled the same way.
    template <class T>
    void fill(T& value) {
        if constexpr (is_optional_v<T>) {
            if (input.ConsumeBool()) fill(value.emplace());
        } else if constexpr (std::is_same_v<T, std::string>) {
            value = input.ConsumeRandomLengthString(longest_text);
        } else if constexpr (std::is_same_v<T, ConstantWithDescription>) {
            value.wire_text = kept_text();
            value.description = kept_text();
        } else if constexpr (std::is_base_of_v<Constant, T>) {
            value.wire_text = kept_text();
        } else if constexpr (std::is_enum_v<T>) {
            // Only values listed in EnumMembers can appear, with the index drawn from 0 to one
            // less than the list size.
            const auto& members = EnumMembers<T>::list;
            value = members[input.ConsumeIntegralInRange<std::size_t>(0, members.size() - 1)].value;
        } else if constexpr (std::is_same_v<T, bool>) {
            value = input.ConsumeBool();
        } else {
            // Any other field takes an integral value across its type's whole range.
            value = input.ConsumeIntegral<T>();
        }
    }
};

// Default-constructs record number I, fills its fields in field order, and returns it as a
// Command.
template <std::size_t I>
Command make_record(Filler& filler) {
    record_at<I> record;
    for_each_field<record_at<I>>([&](const auto& field) { filler.fill(field.of(record)); });
    return record;
}

// Builds one function pointer per command index, so an index chosen at run time can build a record
// of any type.
template <std::size_t... I>
constexpr auto record_makers(std::index_sequence<I...>) {
    return std::array<Command (*)(Filler&), sizeof...(I)>{&make_record<I>...};
}

constexpr auto makers = record_makers(std::make_index_sequence<command_count>{});

// A value written the plain way, without the library's formatting.
template <class T>
std::string plain_text(const T& value) {
    if constexpr (std::is_same_v<T, std::string>) {
        return value;
    } else if constexpr (std::is_base_of_v<Constant, T>) {
        return std::string(value.wire_text);
    } else if constexpr (std::is_enum_v<T>) {
        // Enums are written as their underlying integer.
        return std::to_string(static_cast<std::underlying_type_t<T>>(value));
    } else {
        // Arithmetic values go through std::to_string, so a bool is written as 0 or 1.
        return std::to_string(value);
    }
}

// Writes the keyword, then each field's prefix and value; an empty optional adds nothing, not even
// its prefix.
template <class R>
std::string plain_record_text(const R& record) {
    std::string text(R::info.keyword);
    for_each_field<R>([&](const auto& field) {
        const auto& member = field.of(record);
        if constexpr (is_optional_v<std::remove_cvref_t<decltype(member)>>) {
            if (member) text += std::string(field.prefix) + plain_text(*member);
        } else {
            text += std::string(field.prefix) + plain_text(member);
        }
    });
    return text;
}

// Takes the first `accepted` pieces and refuses the next one.
struct RefusingSink {
    explicit RefusingSink(std::size_t accepted) : accepted(accepted) {}

    std::size_t accepted;
    std::size_t offered = 0;
    std::string held;

    // The refused call is counted too: with accepted 2, pieces one and two are kept, the third
    // call returns false, and offered becomes 3.
    bool put(std::string_view piece) {
        if (++offered > accepted) return false;
        held.append(piece);
        return true;
    }
};

void check(bool condition) {
    if (!condition) std::abort();
}

template <class R>
void check_record(const R& record, const Command& command, std::size_t spare, std::size_t refuse_after) {
    const std::string text = command_to_text(command);
    check(text.starts_with(R::info.keyword));
    check(text.size() <= text_length_bound(record));
    check(text == plain_record_text(record));
    check(command_to_text(command) == text);

    std::string appended = "earlier text|";
    // Appending must keep the earlier content and leave room for `spare` more bytes.
    append_text(command, appended, spare);
    check(appended == "earlier text|" + text);
    check(appended.capacity() >= appended.size() + spare);

    std::string streamed;
    StringSink sink{streamed};
    check(render(command, sink));
    check(streamed == text);

    RefusingSink refusing(refuse_after);
    bool whole = render(command, refusing);
    check(text.starts_with(refusing.held));
    // A render that returns true must have delivered the whole text without a refusal; with
    // refuse_after 0, the first put call is already refused.
    check(whole == (refusing.held == text && refusing.offered <= refuse_after));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    std::deque<std::string> texts;
    Filler filler{input, texts};
    // Both sizes are drawn before the record, so the record's fields use the remaining input.
    const std::size_t spare = input.ConsumeIntegralInRange<std::size_t>(0, 64);
    const std::size_t refuse_after = input.ConsumeIntegralInRange<std::size_t>(0, 40);
    const Command command = makers[input.ConsumeIntegralInRange<std::size_t>(0, command_count - 1)](filler);
    std::visit([&](const auto& record) { check_record(record, command, spare, refuse_after); }, command);
    return 0;
}
