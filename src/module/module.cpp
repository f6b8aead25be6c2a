// The extension's entry point: the module `halvex_rs` with its submodules
// `client` and `commands`.
#include <cstdint>
#include <string>

#include "binding/args.hpp"
#include "binding/convert.hpp"
#include "binding/fatal.hpp"
#include "binding/guard.hpp"
#include "binding/interpreter.hpp"
#include "binding/ref.hpp"
#include "python/client_type.hpp"
#include "python/command_type.hpp"

namespace halvex {
namespace {

using binding::Ref;

constexpr std::string_view sum_parameters[] = {"a", "b"};

PyObject* sum_as_string(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* values[2];
    if (!binding::parse_arguments({"sum_as_string", sum_parameters}, args, nargs, kwnames, values)) return nullptr;
    std::uint64_t a = 0, b = 0;
    if (!binding::convert_u64(values[0], "a", a) || !binding::convert_u64(values[1], "b", b)) return nullptr;
    std::string sum = std::to_string(a + b);  // unsigned: wraps modulo 2**64
    return PyUnicode_FromStringAndSize(sum.data(), static_cast<Py_ssize_t>(sum.size()));
}

PyMethodDef sum_as_string_def = {"sum_as_string", binding::method<sum_as_string>(), METH_FASTCALL | METH_KEYWORDS,
                                 "sum_as_string(a, b)\n--\n\n"};

// Appends `name` to the module's __all__ (a list, created when missing) and
// sets the attribute.
bool add_name(PyObject* module, const char* name, PyObject* value) {
    Ref all = Ref::steal(PyObject_GetAttrString(module, "__all__"));
    if (!all) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return false;
        PyErr_Clear();  // no __all__ yet: this call creates it
        all = Ref::steal(PyList_New(0));
        if (!all || PyObject_SetAttrString(module, "__all__", all.get()) < 0) return false;
    } else if (!PyList_Check(all.get())) {
        PyErr_SetString(PyExc_TypeError, "`__all__` must be a list");
        return false;
    }
    Ref text = Ref::steal(PyUnicode_FromString(name));
    if (!text || PyList_Append(all.get(), text.get()) < 0) return false;
    return PyObject_SetAttrString(module, name, value) == 0;
}

Ref new_sum_as_string(const char* module_name) {
    Ref name = Ref::steal(PyUnicode_FromString(module_name));
    if (!name) return {};
    return Ref::steal(PyCFunction_NewEx(&sum_as_string_def, nullptr, name.get()));
}

bool add_submodule(PyObject* parent, PyObject* submodule) {
    const char* name = PyModule_GetName(submodule);
    return name && add_name(parent, name, submodule);
}

Ref build_client_module() {
    Ref module = Ref::steal(PyModule_New("client"));
    if (!module) return {};
    binding::Borrowed<PyTypeObject> client = python::client_type();
    if (!client || !add_name(module.get(), "HalvexClient", client.object())) return {};
    Ref sum = new_sum_as_string("client");
    if (!sum || !add_name(module.get(), "sum_as_string", sum.get())) return {};
    return module;
}

Ref build_commands_module() {
    Ref module = Ref::steal(PyModule_New("commands"));
    if (!module) return {};
    binding::Borrowed<PyTypeObject> command = python::command_class();
    if (!command || !add_name(module.get(), "Command", command.object())) return {};
    return module;
}

PyModuleDef module_def = {PyModuleDef_HEAD_INIT, "halvex_rs", "", 0, nullptr, nullptr, nullptr, nullptr, nullptr};

Ref build_module() {
    Ref module = Ref::steal(PyModule_Create(&module_def));
    if (!module) return {};
    Ref sum = new_sum_as_string("halvex_rs");
    if (!sum) return {};
    // A failure to add the top-level function is not fatal to the import:
    // the module works without it, so the error is dropped.
    if (!add_name(module.get(), "sum_as_string", sum.get())) PyErr_Clear();
    Ref client = build_client_module();
    if (!client || !add_submodule(module.get(), client.get())) return {};
    Ref commands = build_commands_module();
    if (!commands || !add_submodule(module.get(), commands.get())) return {};
    if (!binding::fatal_error_class()) return {};
    return module;
}

PyObject* built = nullptr;

// The lifecycle is set up by the first import that gets this far (setting
// it up runs Python code, which may import the module again).
bool start_lifecycle_once() {
    static bool started = false;
    if (started) return true;
    started = true;
    if (binding::start_lifecycle()) return true;
    started = false;
    return false;
}

constexpr std::int64_t main_interpreter = 0;

Ref refuse_sub_interpreter() {
    PyErr_SetString(PyExc_ImportError,
                    "halvex_rs does not support sub-interpreters: it can only be imported once per process");
    return {};
}

// The module is built once per process and handed out again on later
// imports.  Building it runs Python code, which may import the module again:
// the first one built is kept.
//
// Only the main interpreter (number 0) may import it, and any other is
// refused before anything is recorded: Python may refuse the import in an
// isolated interpreter only after this function has run, and the main
// interpreter must still be able to import the module afterwards.
Ref initialise() {
    std::int64_t interpreter = PyInterpreterState_GetID(PyInterpreterState_Get());
    if (interpreter != main_interpreter) return refuse_sub_interpreter();
    if (built) return Ref::borrow(built);
    if (!start_lifecycle_once()) return {};
    Ref module = build_module();
    if (!module) return {};
    if (built) return Ref::borrow(built);
    built = Py_NewRef(module.get());
    return module;
}

}  // namespace
}  // namespace halvex

PyMODINIT_FUNC PyInit_halvex_rs(void) { return halvex::binding::Guarded<halvex::initialise>::call(); }
