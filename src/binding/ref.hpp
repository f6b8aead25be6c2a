// Owning and borrowed references, kept apart by type: a function that
// returns a new reference returns a Ref, one that lends a reference it keeps
// returns a Borrowed, and the compiler refuses to mix them up.
#pragma once

#include <string_view>
#include <utility>

#include "binding/python.hpp"

namespace halvex::binding {

// An owning reference: whatever path a function leaves by, it lets go.
class Ref {
public:
    Ref() = default;
    [[nodiscard]] static Ref steal(PyObject* object) { return Ref(object); }
    // A new reference to an object held elsewhere.
    [[nodiscard]] static Ref borrow(PyObject* object) {
        Py_XINCREF(object);
        return Ref(object);
    }

    Ref(Ref&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    Ref& operator=(Ref&& other) noexcept {
        if (this != &other) {
            Py_XDECREF(object_);
            object_ = std::exchange(other.object_, nullptr);
        }
        return *this;
    }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    ~Ref() { Py_XDECREF(object_); }

    [[nodiscard]] PyObject* get() const { return object_; }
    // Hands the reference to the caller (typically as a function's result).
    [[nodiscard]] PyObject* release() { return std::exchange(object_, nullptr); }
    explicit operator bool() const { return object_ != nullptr; }

private:
    explicit Ref(PyObject* object) : object_(object) {}
    PyObject* object_ = nullptr;
};

// A reference owned by someone else (a class kept for the life of the
// process): usable while the owner keeps it, never released.
template <class T = PyObject>
class Borrowed {
public:
    Borrowed() = default;
    explicit Borrowed(T* object) : object_(object) {}

    [[nodiscard]] T* get() const { return object_; }
    [[nodiscard]] PyObject* object() const { return reinterpret_cast<PyObject*>(object_); }
    explicit operator bool() const { return object_ != nullptr; }

private:
    T* object_ = nullptr;
};

// Raises `type` with `message`, which may hold any bytes of UTF-8 text
// (a NUL included).  Returns false, for `return raise(...)`.
inline bool raise(PyObject* type, std::string_view message) {
    PyObject* text = PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace");
    if (text) {
        PyErr_SetObject(type, text);
        Py_DECREF(text);
    }
    return false;
}

// The exception being raised, taken out of the interpreter (and normalised).
struct PendingError {
    Ref type;
    Ref value;
    Ref traceback;

    [[nodiscard]] static PendingError fetch() {
        PyObject* type = nullptr;
        PyObject* value = nullptr;
        PyObject* traceback = nullptr;
        PyErr_Fetch(&type, &value, &traceback);
        PyErr_NormalizeException(&type, &value, &traceback);
        return {Ref::steal(type), Ref::steal(value), Ref::steal(traceback)};
    }
};

}  // namespace halvex::binding
