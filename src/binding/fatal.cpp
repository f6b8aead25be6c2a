/*
 * Creates the FatalError class on demand and raises it. Each raiser first writes the message and
 * its source place to standard error, so the report appears even when the class or the message
 * string cannot be made. Both raisers return nullptr for use as a failed result.
 */
#include "binding/fatal.hpp"

#include "binding/ref.hpp"
#include "binding/types.hpp"
#include "io/output.hpp"

namespace halvex::binding {
namespace {

constexpr std::string_view internal_error_prefix = "internal error: ";

LazyType fatal_error_type;

Ref create_fatal_error_class() {
    static PyType_Slot slots[] = {{0, nullptr}};  // all of BaseException's behaviour
    // Py_TPFLAGS_BASETYPE lets Python code subclass it.
    return create_type({"FatalError", 0, Py_TPFLAGS_BASETYPE, PyExc_BaseException}, slots);
}

// "halvex_rs: <prefix><message> (at <file>:<line>)" on standard error.
void report_pieces(std::string_view prefix, std::string_view message, std::source_location where) noexcept {
    io::SourcePlace place{where.file_name(), where.line()};
    io::report_to_stderr({prefix, message}, &place);
}

PyObject* raise_with_text(Ref text) {
    Borrowed<PyTypeObject> type = fatal_error_class();
    // When the class or the text could not be created, the error from that failure stays pending
    // instead.
    if (type && text) PyErr_SetObject(type.object(), text.get());
    return nullptr;
}

}  // namespace

Borrowed<PyTypeObject> fatal_error_class() { return fatal_error_type.get(create_fatal_error_class); }

PyObject* raise_fatal(std::string_view message, std::source_location where) noexcept {
    report_pieces({}, message, where);
    return raise_with_text(
        Ref::steal(PyUnicode_FromStringAndSize(message.data(), static_cast<Py_ssize_t>(message.size()))));
}

PyObject* raise_internal_error(const char* what, std::source_location where) noexcept {
    report_pieces(internal_error_prefix, what, where);
    return raise_with_text(Ref::steal(PyUnicode_FromFormat("%s%s", internal_error_prefix.data(), what)));
}

}  // namespace halvex::binding
