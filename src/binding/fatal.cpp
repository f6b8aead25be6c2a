#include "binding/fatal.hpp"

#include <string>

#include "binding/ref.hpp"
#include "io/output.hpp"

namespace halvex::binding {
namespace {

PyObject* fatal_error_type() {
    static PyObject* type = PyErr_NewException("builtins.FatalError", PyExc_BaseException, nullptr);
    return type;
}

}  // namespace

void report_to_stderr(std::string_view message, std::source_location where) {
    io::report_to_stderr(std::string(message) + " (at " + where.file_name() + ":" + std::to_string(where.line()) + ")");
}

PyObject* raise_fatal(std::string_view message, std::source_location where) {
    report_to_stderr(message, where);
    PyObject* type = fatal_error_type();
    if (!type) return nullptr;
    Ref text = Ref::steal(PyUnicode_FromStringAndSize(message.data(), static_cast<Py_ssize_t>(message.size())));
    if (text) PyErr_SetObject(type, text.get());
    return nullptr;
}

}  // namespace halvex::binding
