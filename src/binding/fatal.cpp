#include "binding/fatal.hpp"

#include <sys/uio.h>
#include <unistd.h>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <span>

#include "binding/ref.hpp"
#include "binding/types.hpp"

namespace halvex::binding {
namespace {

constexpr std::string_view internal_error_prefix = "internal error: ";

LazyType fatal_error_type;

Ref create_fatal_error_class() {
    static PyType_Slot slots[] = {{0, nullptr}};  // all of BaseException's behaviour
    return create_type({"FatalError", 0, Py_TPFLAGS_BASETYPE, PyExc_BaseException}, slots);
}

// Writes all `pieces` in one system call when the descriptor takes them at
// once (so that reports of two threads do not mix), and the rest after.
void write_pieces(std::span<iovec> pieces) {
    while (!pieces.empty()) {
        ssize_t written = ::writev(STDERR_FILENO, pieces.data(), static_cast<int>(pieces.size()));
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;  // nowhere left to report to
        auto rest = static_cast<std::size_t>(written);
        while (!pieces.empty() && rest >= pieces.front().iov_len) {
            rest -= pieces.front().iov_len;
            pieces = pieces.subspan(1);
        }
        if (!pieces.empty()) {
            pieces.front().iov_base = static_cast<char*>(pieces.front().iov_base) + rest;
            pieces.front().iov_len -= rest;
        }
    }
}

iovec piece(std::string_view text) { return {const_cast<char*>(text.data()), text.size()}; }

void report_pieces(std::string_view prefix, std::string_view message, std::source_location where) noexcept {
    char line[24];
    char* line_end = std::to_chars(line, line + sizeof line, where.line()).ptr;
    std::array pieces{
        piece("halvex_rs: "),
        piece(prefix),
        piece(message),
        piece(" (at "),
        piece(where.file_name()),
        piece(":"),
        piece(std::string_view(line, static_cast<std::size_t>(line_end - line))),
        piece(")\n"),
    };
    write_pieces(pieces);
}

PyObject* raise_with_text(Ref text) {
    Borrowed<PyTypeObject> type = fatal_error_class();
    if (type && text) PyErr_SetObject(type.object(), text.get());
    return nullptr;
}

}  // namespace

Borrowed<PyTypeObject> fatal_error_class() { return fatal_error_type.get(create_fatal_error_class); }

void report_to_stderr(std::string_view message, std::source_location where) noexcept {
    report_pieces({}, message, where);
}

PyObject* raise_fatal(std::string_view message, std::source_location where) noexcept {
    report_to_stderr(message, where);
    return raise_with_text(
        Ref::steal(PyUnicode_FromStringAndSize(message.data(), static_cast<Py_ssize_t>(message.size()))));
}

PyObject* raise_internal_error(const char* what, std::source_location where) noexcept {
    report_pieces(internal_error_prefix, what, where);
    return raise_with_text(Ref::steal(PyUnicode_FromFormat("%s%s", internal_error_prefix.data(), what)));
}

}  // namespace halvex::binding
