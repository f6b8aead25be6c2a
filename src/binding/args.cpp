/*
 * Parses the arguments of a native call into one slot per parameter, in the signature's order, and
 * raises a TypeError in the interpreter's own wording when they don't fit. parse_arguments copies
 * the positionals, then places each keyword at the index of its name, and refuses unknown names
 * and names whose slot is already filled. It then lists every parameter still empty.
 * parse_tuple_arguments rebuilds an args tuple and kwargs dict into a flat value array plus a
 * tuple of names, so both calling conventions share one path. The slots in out hold borrowed
 * references.
 */
#include "binding/args.hpp"

#include <string>
#include <vector>

#include "binding/ref.hpp"

namespace halvex::binding {
namespace {

std::string quoted(std::string_view name) {
    std::string text(1, '\'');
    text.append(name).push_back('\'');
    return text;
}

// "'a'", "'a' and 'b'", "'a', 'b', and 'c'": the interpreter's own listing style.
std::string listing(const std::vector<std::string_view>& names) {
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Two names get " and "; with three or more, ", " goes between them and ", and " before
        // the last, e.g. 'a', 'b', and 'c'.
        if (i > 0) text += names.size() == 2 ? " and " : (i + 1 == names.size() ? ", and " : ", ");
        text += quoted(names[i]);
    }
    return text;
}

bool fail(const Signature& signature, const std::string& problem) {
    std::string message = std::string(signature.function) + "() " + problem;
    raise(PyExc_TypeError, message);
    return false;
}

bool too_many_positional(const Signature& signature, Py_ssize_t given) {
    std::size_t takes = signature.names.size();
    return fail(signature, "takes " + std::to_string(takes) + " positional argument" + (takes == 1 ? "" : "s") +
                               " but " + std::to_string(given) + (given == 1 ? " was" : " were") + " given");
}

bool report_missing(const Signature& signature, PyObject** out) {
    bool complete = true;
    // complete stays true only while every slot is non-null, so a full call returns here without
    // building the vector.
    for (std::size_t i = 0; i < signature.names.size(); ++i) complete = complete && out[i];
    if (complete) return true;
    std::vector<std::string_view> missing;
    for (std::size_t i = 0; i < signature.names.size(); ++i)
        if (!out[i]) missing.push_back(signature.names[i]);
    return fail(signature, "missing " + std::to_string(missing.size()) + " required argument" +
                               (missing.size() == 1 ? "" : "s") + ": " + listing(missing));
}

// Index of the parameter named `key`, or -1.
Py_ssize_t parameter_index(const Signature& signature, PyObject* key) {
    Py_ssize_t length = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(key, &length);
    if (!utf8) {
        PyErr_Clear();  // a name that is no text matches no parameter: reported as unknown
        return -1;
    }
    std::string_view name(utf8, static_cast<std::size_t>(length));
    for (std::size_t i = 0; i < signature.names.size(); ++i)
        if (signature.names[i] == name) return static_cast<Py_ssize_t>(i);
    return -1;
}

// The name goes into the message as the text it is: a name holding a lone
// surrogate has no UTF-8 form, and is still only a bad keyword.
bool bad_keyword(const Signature& signature, PyObject* key, const char* problem) {
    std::string head = std::string(signature.function) + "() " + problem + "'";
    // The head is decoded with "replace", so its bytes can't make it fail; the key joins through
    // %S, its str(), and so needs no UTF-8 form.
    Ref prefix = Ref::steal(PyUnicode_DecodeUTF8(head.data(), static_cast<Py_ssize_t>(head.size()), "replace"));
    if (!prefix) return false;
    Ref message = Ref::steal(PyUnicode_FromFormat("%U%S'", prefix.get(), key));
    // If PyUnicode_FromFormat fails, its own exception stays set; false is returned either way.
    if (message) PyErr_SetObject(PyExc_TypeError, message.get());
    return false;
}

}  // namespace

bool parse_arguments(const Signature& signature, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                     PyObject** out) {
    const auto count = static_cast<Py_ssize_t>(signature.names.size());
    // This is checked before out is written, since out has room for only count slots.
    if (nargs > count) return too_many_positional(signature, nargs);
    // Slots past the positionals start null, so a keyword can tell a free slot from a taken one.
    for (Py_ssize_t i = 0; i < count; ++i) out[i] = i < nargs ? args[i] : nullptr;
    if (kwnames) {
        Py_ssize_t keywords = PyTuple_Size(kwnames);
        for (Py_ssize_t k = 0; k < keywords; ++k) {
            PyObject* key = PyTuple_GetItem(kwnames, k);
            Py_ssize_t index = parameter_index(signature, key);
            if (index < 0) return bad_keyword(signature, key, "got an unexpected keyword argument ");
            // For example, f(1, a=2) where 'a' is parameter 0 finds slot 0 already holding the
            // positional 1.
            if (out[index]) return bad_keyword(signature, key, "got multiple values for argument ");
            // Keyword values follow the positionals in args, so keyword k sits at args[nargs + k].
            out[index] = args[nargs + k];
        }
    }
    return report_missing(signature, out);
}

bool parse_tuple_arguments(const Signature& signature, PyObject* args, PyObject* kwargs, PyObject** out) {
    Py_ssize_t nargs = PyTuple_Size(args);
    std::vector<PyObject*> values;
    for (Py_ssize_t i = 0; i < nargs; ++i) values.push_back(PyTuple_GetItem(args, i));
    Ref kwnames;
    if (kwargs && PyDict_Size(kwargs) > 0) {
        kwnames = Ref::steal(PyTuple_New(PyDict_Size(kwargs)));
        if (!kwnames) return false;
        PyObject* key = nullptr;
        PyObject* value = nullptr;
        Py_ssize_t position = 0;
        Py_ssize_t k = 0;
        while (PyDict_Next(kwargs, &position, &key, &value)) {
            // PyTuple_SetItem steals a reference, so the key gets a new one; the dict keeps its
            // own.
            PyTuple_SetItem(kwnames.get(), k++, Py_NewRef(key));
            values.push_back(value);
        }
    }
    // Borrowed values stay alive: the caller's tuple and dict hold them.
    return parse_arguments(signature, values.data(), nargs, kwnames.get(), out);
}

}  // namespace halvex::binding
