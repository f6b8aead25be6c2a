// The Python class `HalvexClient`.
#pragma once

#include "binding/python.hpp"
#include "binding/ref.hpp"

namespace halvex::python {

// The class, created on first use and kept for the life of the process;
// empty with an exception set on failure.
[[nodiscard]] binding::Borrowed<PyTypeObject> client_type();

}  // namespace halvex::python
