// The fatal-error exception: raised for failures that the library treats as
// unrecoverable.  It derives from BaseException so that `except Exception`
// does not swallow it.
#pragma once

#include <source_location>
#include <string_view>

#include "binding/python.hpp"
#include "binding/ref.hpp"

namespace halvex::binding {

// The class of the exception, created on first use (or when the module is
// built, so that reporting a failure never has to create it).
[[nodiscard]] Borrowed<PyTypeObject> fatal_error_class();

// Raises the exception with `message` and reports message and place on
// standard error.  Always returns nullptr, for `return raise_fatal(...)`.
// Allocates no C++ memory, so it may run inside a catch handler.
PyObject* raise_fatal(std::string_view message, std::source_location where = std::source_location::current()) noexcept;

// raise_fatal("internal error: <what>"), without building the text in C++ memory.
PyObject* raise_internal_error(const char* what, std::source_location where = std::source_location::current()) noexcept;

}  // namespace halvex::binding
