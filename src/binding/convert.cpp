/*
 * Turns Python arguments into native integers, booleans and UTF-8 strings, returning false on
 * failure with an exception set, so a caller can return at once. A wrong type goes through
 * wrong_type or prefix_type_error, which put the argument's name before the message. Other
 * exceptions, such as those from __index__, an overflow or an encoding failure, stay as the
 * interpreter raised them. text_of and class_name read names for these messages without ever
 * failing themselves.
 */
#include "binding/convert.hpp"

#include <cstring>

#include "binding/ref.hpp"

namespace halvex::binding {
namespace {

// The argument may be the null result of an earlier call, such as a failed __module__ lookup, so
// clearing here also drops that call's error.
std::string text_of(PyObject* text) {
    Py_ssize_t length = 0;
    const char* utf8 = text ? PyUnicode_AsUTF8AndSize(text, &length) : nullptr;
    if (!utf8) {
        PyErr_Clear();  // an unreadable name or message reads as empty: it matches and says nothing
        return {};
    }
    return std::string(utf8, static_cast<std::size_t>(length));
}

std::string argument_prefix(std::string_view name) { return "argument '" + std::string(name) + "': "; }

bool out_of_range() {
    PyErr_SetString(PyExc_OverflowError, "out of range integral type conversion attempted");
    return false;
}

// NumPy's boolean scalar, recognised by name so that NumPy is never imported.
bool is_numpy_bool(PyObject* object) {
    PyTypeObject* type = Py_TYPE(object);
    std::string name = class_name(type);
    // Both spellings of the scalar's class name are accepted, but only when the class's __module__
    // reads exactly "numpy".
    if (name != "bool_" && name != "bool") return false;
    return text_of(Ref::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(type), "__module__")).get()) ==
           "numpy";
}

}  // namespace

std::string class_name(PyTypeObject* type) { return text_of(Ref::steal(PyType_GetName(type)).get()); }

std::string type_name_of(PyObject* object) { return class_name(Py_TYPE(object)); }

bool wrong_type(PyObject* object, std::string_view name, std::string_view target) {
    std::string message = argument_prefix(name) + "'" + type_name_of(object) + "' object cannot be converted to '" +
                          std::string(target) + "'";
    raise(PyExc_TypeError, message);
    return false;
}

bool prefix_type_error(std::string_view name) {
    // Only a TypeError gets the prefix; any other pending exception stays as raised, and false is
    // returned either way.
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) return false;
    PendingError error = PendingError::fetch();
    // The exception is normalised first, so str() of its value gives the interpreter's own text,
    // e.g. "argument 'port': 'str' object cannot be interpreted as an integer".
    std::string message = argument_prefix(name) + text_of(Ref::steal(PyObject_Str(error.value.get())).get());
    raise(PyExc_TypeError, message);
    return false;
}

bool convert_index(PyObject* object, std::string_view name, long long low, long long high, long long& out) {
    Ref index;
    // int and its subclasses, bool included, skip __index__; anything else goes through it, and a
    // failure there becomes a prefixed TypeError.
    if (!PyLong_Check(object)) {
        index = Ref::steal(PyNumber_Index(object));
        if (!index) return prefix_type_error(name);
        object = index.get();
    }
    int overflow = 0;
    long long value = PyLong_AsLongLongAndOverflow(object, &overflow);
    if (overflow != 0) {
        PyLong_AsLongLong(object);  // sets the interpreter's own OverflowError
        return false;
    }
    // -1 is also a valid value: only a pending exception marks a failure.
    if (value == -1 && PyErr_Occurred()) return false;
    if (value < low || value > high) return out_of_range();
    out = value;
    return true;
}

bool convert_u64(PyObject* object, std::string_view name, std::uint64_t& out) {
    Ref index = Ref::steal(PyNumber_Index(object));
    if (!index) return prefix_type_error(name);
    unsigned long long value = PyLong_AsUnsignedLongLong(index.get());
    // 2**64 - 1 comes back with the same bits as the error value, so a pending exception decides;
    // a negative value raises OverflowError inside the call.
    if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return false;
    out = value;
    return true;
}

bool index_is_zero(PyObject* object, std::string_view name, bool& zero) {
    Ref index = Ref::steal(PyNumber_Index(object));
    if (!index) return prefix_type_error(name);
    int overflow = 0;
    long long value = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
    if (value == -1 && PyErr_Occurred()) return false;
    // An overflow means the magnitude is beyond long long, so the value is certainly not 0.
    zero = overflow == 0 && value == 0;
    return true;
}

template <>
bool convert<bool>(PyObject* object, std::string_view name, bool& out) {
    if (object == Py_True || object == Py_False) {
        out = object == Py_True;
        return true;
    }
    if (!is_numpy_bool(object)) return wrong_type(object, name, "bool");
    // Only a NumPy scalar reaches here; a negative result means asking for its truth raised.
    int truth = PyObject_IsTrue(object);
    if (truth < 0) return false;
    out = truth == 1;
    return true;
}

bool convert_any_str(PyObject* object, std::string_view name, std::string_view& out) {
    if (!PyUnicode_Check(object)) return wrong_type(object, name, "str");
    Py_ssize_t length = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(object, &length);
    if (!utf8) return false;
    out = std::string_view(utf8, static_cast<std::size_t>(length));
    return true;
}

bool convert(PyObject* object, std::string_view name, std::string& out) {
    std::string_view text;
    if (!convert_str(object, name, text)) return false;
    out.assign(text);
    return true;
}

namespace {

// Short texts (the usual command values) are scanned byte by byte, one
// comparison for most bytes (both breaks are below 0x0E); long ones with
// memchr.
bool has_line_break(std::string_view text) {
    // A 64-byte text is still scanned by hand; from 65 bytes on, two memchr passes run.
    constexpr std::size_t short_text = 64;
    if (text.size() > short_text)
        return std::memchr(text.data(), '\n', text.size()) || std::memchr(text.data(), '\r', text.size());
    for (char c : text)
        if (static_cast<unsigned char>(c) <= '\r' && (c == '\n' || c == '\r')) return true;
    return false;
}

// Out of line: building the message would otherwise cost every call a
// larger frame.
[[gnu::noinline, gnu::cold]] bool refuse_line_break(std::string_view name) {
    std::string message = argument_prefix(name) + "line breaks are not allowed in command values";
    raise(PyExc_ValueError, message);
    return false;
}

}  // namespace

bool convert_line_value(PyObject* object, std::string_view name, std::string& out) {
    std::string_view text;
    if (!convert_str(object, name, text)) return false;
    if (has_line_break(text)) return refuse_line_break(name);
    out.assign(text);
    return true;
}

}  // namespace halvex::binding
