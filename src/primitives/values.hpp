// Plain C++ values of the enumeration and constant parameter kinds.
// No Python here: command records and their rendering use these directly.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <type_traits>

namespace halvex {

enum class Channels : std::uint8_t { Mono = 1, Stereo = 2 };

enum class Ecm : std::uint16_t { No = 0, ECM64 = 64, ECM128 = 128, ECM256 = 256 };

// A protocol constant: its wire text is what a command writes for it.
// The texts point at static data, so copying a constant copies it whole.
struct Constant {
    std::string_view wire_text;
};

struct AudioFormatType : Constant {};
struct PayloadType : Constant {};
struct ToneType : Constant {};
struct ConstantWithDescription : Constant {
    std::string_view description;
};

template <class E>
struct EnumMember {
    E value;
    std::string_view name;
};

// The members of each enumeration, as Python shows them.
template <class E>
struct EnumMembers;

template <>
struct EnumMembers<Channels> {
    static constexpr std::array<EnumMember<Channels>, 2> list{{{Channels::Mono, "Mono"}, {Channels::Stereo, "Stereo"}}};
};

template <>
struct EnumMembers<Ecm> {
    static constexpr std::array<EnumMember<Ecm>, 4> list{
        {{Ecm::No, "No"}, {Ecm::ECM64, "ECM64"}, {Ecm::ECM128, "ECM128"}, {Ecm::ECM256, "ECM256"}}};
};

// Every enumeration and constant kind, once: its C++ type and the name of its
// Python class.  The kind names, the Python classes (python/parameter_kinds.cpp)
// and the stubs' classes are all made from this list; a new kind needs a line
// here and, for an enumeration, its EnumMembers.
#define HALVEX_PARAMETER_KINDS(X)              \
    X(Channels, "Channels")                    \
    X(Ecm, "ECM")                              \
    X(AudioFormatType, "AudioFormatType")      \
    X(PayloadType, "PayloadType")              \
    X(ToneType, "ToneType")                    \
    X(ConstantWithDescription, "ConstantWithDescription")

// Defined for the listed kinds only, so naming another type fails to compile.
template <class T>
struct KindInfo;

#define HALVEX_KIND_INFO(T, python_name)                    \
    template <>                                             \
    struct KindInfo<T> {                                    \
        static constexpr std::string_view name = python_name; \
    };
HALVEX_PARAMETER_KINDS(HALVEX_KIND_INFO)
#undef HALVEX_KIND_INFO

template <class T>
concept ParameterKind = requires { KindInfo<T>::name; };

// The class name each kind has in Python.
template <ParameterKind T>
inline constexpr std::string_view kind_name = KindInfo<T>::name;

// Calls f.template operator()<Kind>() for every kind, in the list's order.
template <class F>
constexpr void for_each_parameter_kind(F&& f) {
#define HALVEX_VISIT_KIND(T, python_name) f.template operator()<T>();
    HALVEX_PARAMETER_KINDS(HALVEX_VISIT_KIND)
#undef HALVEX_VISIT_KIND
}

// A kind is an enumeration with its members listed, or a protocol constant.
template <class T>
concept EnumerationKind = std::is_enum_v<T> && requires { EnumMembers<T>::list; };

template <class T>
concept ConstantKind = std::is_base_of_v<Constant, T>;

static_assert(
    [] {
        bool every_kind_is_known = true;
        for_each_parameter_kind([&]<class T>() { every_kind_is_known &= EnumerationKind<T> != ConstantKind<T>; });
        return every_kind_is_known;
    }(),
    "each parameter kind is either an enumeration with EnumMembers or a Constant");

}  // namespace halvex
