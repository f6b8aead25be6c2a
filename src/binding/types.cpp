/*
 * Builds the library's heap types and the small helpers around them: names and doc strings kept
 * for the whole process, class attributes set in spite of immutability, and the refusing
 * constructor.
 */
#include "binding/types.hpp"

#include <deque>

#include "binding/convert.hpp"

namespace halvex::binding {

const char* keep(std::string text) {
    static std::deque<std::string> kept;  // a deque never moves what it holds
    return kept.emplace_back(std::move(text)).c_str();
}

Ref create_type(const TypeOptions& options, PyType_Slot* slots) {
    PyType_Spec type_spec{
        keep("builtins." + std::string(options.name)),
        options.basic_size,
        0,
        static_cast<unsigned>(Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE) | options.flags,
        slots,
    };
    return Ref::steal(PyType_FromSpecWithBases(&type_spec, options.base));
}

bool set_class_attribute(PyTypeObject* type, const char* name, PyObject* value) {
    auto* object = reinterpret_cast<PyObject*>(type);
    Ref key = Ref::steal(PyUnicode_InternFromString(name));
    // The generic setter writes the type's dictionary directly, so the immutable-type flag does
    // not refuse it.
    if (!key || PyObject_GenericSetAttr(object, key.get(), value) < 0) return false;
    PyType_Modified(type);  // the attribute cache must see the new entry
    return true;
}

std::string text_signature(std::string_view name, std::string_view parameters) {
    // E.g. ("send", "data") gives "send(data)\n--\n\n".
    return std::string(name) + "(" + std::string(parameters) + ")\n--\n\n";
}

PyObject* no_constructor(PyTypeObject* type, PyObject*, PyObject*) {
    std::string message = "No constructor defined for " + class_name(type);
    raise(PyExc_TypeError, message);
    return nullptr;
}

}  // namespace halvex::binding
