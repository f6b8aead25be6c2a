// Python classes of the enumeration and constant kinds, and the conversion
// of arguments of those kinds.  The classes are created on first use.
#pragma once

#include <string_view>

#include "binding/python.hpp"
#include "binding/ref.hpp"
#include "primitives/values.hpp"

namespace halvex::python {

// The Python class of a kind (Channels, Ecm or a constant struct), kept for
// the life of the process; empty with an exception set when it cannot be made.
template <ParameterKind T>
[[nodiscard]] binding::Borrowed<PyTypeObject> python_type();

// An instance of the kind's class gives its value; anything else, integers
// included, raises "argument '<name>': '<type>' object cannot be converted to '<Class>'".
template <ParameterKind T>
[[nodiscard]] bool convert(PyObject* object, std::string_view name, T& out);

}  // namespace halvex::python
