/*
 * Exposes the C++ Command variant to Python as a class hierarchy. The base class Command cannot be
 * built directly; its static methods build one command per record type. Each record also gets a
 * subclass Command_<keyword>, reachable as an attribute of the base. Every object boxes a whole
 * Command, and its class is picked by the variant index, so the Python type names the record held.
 * A subclass acts as a one-element tuple whose item (also _0, and its only match argument) is an
 * opaque payload copy of the record. command_class builds all of this lazily and clears it if any
 * step fails.
 */
#include "scripting/command_type.hpp"

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "binding/args.hpp"
#include "binding/convert.hpp"
#include "binding/guard.hpp"
#include "binding/ref.hpp"
#include "binding/types.hpp"
#include "scripting/arguments.hpp"

namespace halvex::scripting {

using binding::Ref;
using binding::unbox;
using commands::Command;

namespace {

// Stays null until create_command_class succeeds, and is reset to null on failure, so a later
// command_class call starts over.
PyTypeObject* command_base = nullptr;
// Indexed by the Command variant index of each record; new_command reads it to pick the subclass
// of every new object.
std::array<PyTypeObject*, commands::command_count> variant_classes{};

// A new command object holding a record of type R built from `arguments`.
template <class R, class... Arguments>
PyObject* new_command(Arguments&&... arguments) {
    // The index is computed at compile time from a Command holding R, so the Python class always
    // matches the record stored.
    constexpr std::size_t index = Command(std::in_place_type<R>).index();
    return binding::box<Command>(variant_classes[index], std::in_place_type<R>, std::forward<Arguments>(arguments)...);
}

PyObject* text_object(const char* begin, const char* end) {
    // The length is the pointer difference, so end must point one past the last character written.
    return PyUnicode_FromStringAndSize(begin, static_cast<Py_ssize_t>(end - begin));
}

// Most commands fit on the stack; long texts go to the heap.
template <class R>
PyObject* record_str(const R& record) {
    // text_length_bound gives an upper bound: a record bounded by 40 characters is written into
    // the 512-byte stack buffer, while one bounded by 600 is appended to a heap string.
    constexpr std::size_t stack_capacity = 512;
    if (commands::text_length_bound(record) <= stack_capacity) {
        char text[stack_capacity];
        return text_object(text, commands::write_record(record, text));
    }
    std::string text;
    commands::append_record_text(record, text);
    return text_object(text.data(), text.data() + text.size());
}

PyObject* command_str(PyObject* self) {
    return std::visit([](const auto& record) { return record_str(record); }, unbox<Command>(self));
}

// Payload classes: one per record, opaque, created on first use.

template <class R>
PyTypeObject* payload_class() {
    // One static per record type; if create_type fails, type stays null and the next call tries
    // again.
    static PyTypeObject* type = nullptr;
    if (!type) {
        static PyType_Slot slots[] = {
            {Py_tp_new, binding::slot<binding::no_constructor>()},
            {Py_tp_dealloc, reinterpret_cast<void*>(binding::unbox_dealloc<R>)},
            {0, nullptr},
        };
        // The class has no Python constructor, so payload objects come only from new_payload.
        type = binding::create_type({R::info.keyword, sizeof(binding::Boxed<R>), Py_TPFLAGS_IMMUTABLETYPE}, slots);
    }
    return type;
}

// A new payload object holding a copy of the record of command `self`.
template <class R>
PyObject* new_payload(PyObject* self) {
    PyTypeObject* type = payload_class<R>();
    if (!type) return nullptr;
    // self is a variant object of R's class, and those are built only by new_command<R>, so
    // std::get<R> finds the record it expects.
    return binding::box<R>(type, std::get<R>(unbox<Command>(self)));
}

// Static constructors.

template <class R>
PyObject* construct(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    constexpr auto& names = parameter_names_v<R, Caller::Constructor>;
    binding::ArgumentSlots<names.size()> storage;
    PyObject* const* values = nullptr;
    // Positional and keyword arguments are sorted into storage, in the order of the constructor's
    // parameter names.
    if (!binding::arguments_in_order({R::info.name, names}, args, nargs, kwnames, storage.data(), values)) return nullptr;
    Ref command = Ref::steal(new_command<R>());
    // The command is first built with a default record and then filled; if filling fails, Ref
    // releases the half-built object.
    if (!command || !fill_record<R, Caller::Constructor>(std::get<R>(unbox<Command>(command.get())), values))
        return nullptr;
    return command.release();
}

template <class R>
PyObject* construct_without_arguments(PyObject*, PyObject*) {
    return new_command<R>();
}

template <class R>
PyMethodDef constructor_def() {
    // PyMethodDef holds only raw pointers, so the name and signature text go through binding::keep
    // instead of pointing into temporaries.
    const char* name = binding::keep(std::string(R::info.name));
    const char* doc = binding::keep(binding::text_signature(R::info.name, parameter_list<R, Caller::Constructor>(false)));
    if constexpr (parameter_count<R, Caller::Constructor>() == 0) {
        return {name, binding::method<construct_without_arguments<R>>(), METH_NOARGS | METH_STATIC, doc};
    } else {
        return {name, binding::method<construct<R>>(),
                METH_FASTCALL | METH_KEYWORDS | METH_STATIC, doc};
    }
}

// Variant classes: Command_<Variant>, one per command.

constexpr std::string_view payload_parameter[] = {"_0"};

// Python constructor of a variant class: it takes a single _0, positional or keyword, which must
// be a payload of R, and copies that payload's record into a new command.
template <class R>
PyObject* variant_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    PyObject* payload = nullptr;
    std::string function = binding::class_name(type);
    if (!binding::parse_tuple_arguments({function, payload_parameter}, args, kwargs, &payload)) return nullptr;
    PyTypeObject* expected = payload_class<R>();
    if (!expected) return nullptr;
    if (!PyObject_TypeCheck(payload, expected)) {
        binding::wrong_type(payload, "_0", R::info.keyword);
        return nullptr;
    }
    return new_command<R>(unbox<R>(payload));
}

template <class R>
PyObject* variant_payload(PyObject* self, void*) {
    return new_payload<R>(self);
}

Py_ssize_t variant_length(PyObject*) { return 1; }

template <class R>
PyObject* variant_item(PyObject* self, Py_ssize_t index) {
    if (index != 0) {
        PyErr_SetString(PyExc_IndexError, "tuple index out of range");
        return nullptr;
    }
    return new_payload<R>(self);
}

template <class R>
PyObject* variant_subscript(PyObject* self, PyObject* key) {
    std::uint64_t index = 0;
    if (!binding::convert_u64(key, "idx", index)) return nullptr;
    // Every nonzero key folds to 1 so that it reaches the IndexError path; a key of 7 reports the
    // same error as a key of 1.
    return variant_item<R>(self, index == 0 ? 0 : 1);
}

template <class R>
PyTypeObject* create_variant_class() {
    // The properties, name and slots are static because the created type keeps pointing at them.
    static PyGetSetDef properties[] = {
        {"_0", binding::property<variant_payload<R>>(), nullptr, nullptr, nullptr},
        {nullptr, nullptr, nullptr, nullptr, nullptr},
    };
    static std::string name = "Command_" + std::string(R::info.keyword);
    static PyType_Slot slots[] = {
        {Py_tp_new, binding::slot<variant_new<R>>()},
        {Py_tp_dealloc, reinterpret_cast<void*>(binding::unbox_dealloc<Command>)},
        {Py_tp_getset, properties},
        {Py_sq_length, binding::slot<variant_length>()},
        {Py_sq_item, binding::slot<variant_item<R>>()},
        {Py_mp_length, binding::slot<variant_length>()},
        {Py_mp_subscript, binding::slot<variant_subscript<R>>()},
        {Py_tp_doc, const_cast<char*>(binding::keep(binding::text_signature(name, "_0")))},
        {0, nullptr},
    };
    // Passing command_base as the base makes every variant a Command subclass, so the base must
    // exist before any variant is created.
    PyTypeObject* type = binding::create_type({name, sizeof(binding::Boxed<Command>), 0,
                                               reinterpret_cast<PyObject*>(command_base)}, slots);
    if (!type) return nullptr;
    // Setting __match_args__ to ("_0",) lets a match pattern such as Command_X(p) bind the payload
    // positionally.
    Ref match_args = Ref::steal(Py_BuildValue("(s)", "_0"));
    if (!match_args || PyObject_SetAttrString(reinterpret_cast<PyObject*>(type), "__match_args__", match_args.get()) < 0) {
        Py_DECREF(type);
        return nullptr;
    }
    return type;
}

template <std::size_t I>
bool add_variant_class() {
    using R = commands::record_at<I>;
    PyTypeObject* type = create_variant_class<R>();
    if (!type) return false;
    // The class is stored before the attribute is set; if setting the attribute fails,
    // create_command_class clears every stored class.
    variant_classes[I] = type;
    std::string attribute(R::info.keyword);
    return PyObject_SetAttrString(reinterpret_cast<PyObject*>(command_base), attribute.c_str(),
                                  reinterpret_cast<PyObject*>(type)) == 0;
}

// Builds one static constructor per record, in record_at order, followed by the null entry that
// ends the table.
std::vector<PyMethodDef> constructor_table() {
    std::vector<PyMethodDef> methods;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (methods.push_back(constructor_def<commands::record_at<I>>()), ...);
    }(std::make_index_sequence<commands::command_count>());
    methods.push_back({nullptr, nullptr, 0, nullptr});
    return methods;
}

PyTypeObject* create_command_class() {
    // Static, so the table that data() points into lives as long as the type and is built only
    // once, even when creation is retried.
    static std::vector<PyMethodDef> constructors = constructor_table();
    static PyType_Slot slots[] = {
        {Py_tp_new, binding::slot<binding::no_constructor>()},
        {Py_tp_dealloc, reinterpret_cast<void*>(binding::unbox_dealloc<Command>)},
        {Py_tp_str, binding::slot<command_str>()},
        {Py_tp_methods, constructors.data()},
        {0, nullptr},
    };
    command_base = binding::create_type({"Command", sizeof(binding::Boxed<Command>), Py_TPFLAGS_BASETYPE}, slots);
    if (!command_base) return nullptr;
    bool created = [&]<std::size_t... I>(std::index_sequence<I...>) {
        // The && fold stops at the first variant that fails.
        return (add_variant_class<I>() && ...);
    }(std::make_index_sequence<commands::command_count>());
    if (!created) {
        // Py_CLEAR accepts null entries, so classes never created are skipped; both the array and
        // the base end up null.
        for (PyTypeObject*& type : variant_classes) Py_CLEAR(type);
        Py_CLEAR(command_base);
    }
    return command_base;
}

}  // namespace

PyTypeObject* command_class() {
    if (!command_base) create_command_class();
    return command_base;
}

const commands::Command* command_value(PyObject* object) {
    // The type check accepts subclasses, so any variant object passes; before the class exists, or
    // for other objects, the result is null.
    if (!command_base || !PyObject_TypeCheck(object, command_base)) return nullptr;
    return &unbox<Command>(object);
}

}  // namespace halvex::scripting
