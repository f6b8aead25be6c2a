/*
 * Builds the Python class Command, with one static constructor per record and one variant subclass
 * per record that wraps a Command holding that record, plus lazily made opaque payload classes
 * that carry a bare record. command_class creates the base and every variant together, then
 * publishes them into process-wide globals. variant_class and command_value read those globals, so
 * they depend on command_class having succeeded first. Constructors fill an empty boxed Command in
 * place. Variant instances hand out their record as a fresh payload through `_0`, indexing and
 * pattern matching.
 */
#include "python/command_type.hpp"

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "binding/args.hpp"
#include "binding/convert.hpp"
#include "binding/guard.hpp"
#include "binding/ref.hpp"
#include "binding/types.hpp"
#include "python/arguments.hpp"

namespace halvex::python {

using binding::Ref;
using binding::unbox;
using commands::Command;

namespace {

using Classes = std::array<PyTypeObject*, commands::command_count>;

// The classes of a creation, owned until they are published.
struct CreatedClasses {
    // Owns the base class until publish releases it; if creation fails part-way, dropping the
    // struct drops every class made so far.
    Ref base;
    // Indexed like the alternatives of Command; the slots after a failed add_variant_class stay
    // empty.
    std::array<Ref, commands::command_count> variants;
};

// Published once complete, then kept for the life of the process.
PyTypeObject* command_base = nullptr;
// Indexed by the alternative index that variant_class computes; every entry is null until publish
// fills it.
Classes variant_classes{};

// A type object is a PyObject, so the cast only changes the static type; the Ref keeps ownership.
PyTypeObject* as_type(const Ref& type) { return reinterpret_cast<PyTypeObject*>(type.get()); }

template <class R>
PyTypeObject* variant_class() {
    // The index of R among Command's alternatives, found at compile time from a Command built with
    // that alternative; the lookup yields null if command_class has not yet published.
    constexpr std::size_t index = Command(std::in_place_type<R>).index();
    return variant_classes[index];
}

// A new command object holding `command`, which is built before the object.
template <class R>
Ref new_command(Command&& command) {
    // Boxes into the variant class of R, so str(), `_0` and matching on the result all see this
    // record.
    return binding::box<Command>(variant_class<R>(), std::move(command));
}

// A new command object holding an R with every field empty.
template <class R>
Ref new_empty_command() {
    // The record is constructed inside the freshly allocated object, so it must not throw once
    // that memory is taken.
    static_assert(std::is_nothrow_default_constructible_v<R>);
    return binding::box_in_place<Command>(variant_class<R>(), std::in_place_type<R>);
}

Ref text_object(const char* begin, const char* end) {
    // PyUnicode_FromStringAndSize decodes UTF-8 and returns null with an exception set on bad
    // bytes; steal takes that reference, so an empty Ref reports the failure.
    return Ref::steal(PyUnicode_FromStringAndSize(begin, static_cast<Py_ssize_t>(end - begin)));
}

// Most commands fit on the stack; long texts go to the heap.
template <class R>
Ref record_str(const R& record) {
    // The bound is an upper limit on the written text: a record bounded at 40 chars uses this
    // 512-byte buffer, and one bounded at 600 takes the std::string path.
    constexpr std::size_t stack_capacity = 512;
    if (commands::text_length_bound(record) <= stack_capacity) {
        char text[stack_capacity];
        // write_record returns the end of what it wrote, which gives the length, so no terminator
        // is needed.
        return text_object(text, commands::write_record(record, text));
    }
    std::string text;
    commands::append_record_text(record, text);
    return text_object(text.data(), text.data() + text.size());
}

Ref command_str(PyObject* self) {
    // Dispatches on the held alternative, so each record is formatted by its own record_str
    // instantiation.
    return std::visit([](const auto& record) { return record_str(record); }, unbox<Command>(self));
}

// Payload classes: one per record, opaque, created on first use.

template <class R>
Ref create_payload_class() {
    // Static so the slot array outlives the type built from it; each record type has its own
    // array.
    static PyType_Slot slots[] = {
        {Py_tp_new, binding::slot<binding::no_constructor>()},
        {Py_tp_dealloc, reinterpret_cast<void*>(binding::unbox_dealloc<R>)},
        {0, nullptr},
    };
    // Named after the record's keyword and sized for a boxed bare record, not for a Command.
    return binding::create_type({R::info.keyword, sizeof(binding::Boxed<R>)}, slots);
}

template <class R>
binding::Borrowed<PyTypeObject> payload_class() {
    // One lazily created class per record R, shared by every later call; an empty result carries
    // the creation error.
    static binding::LazyType type;
    return type.get(create_payload_class<R>);
}

// A new payload object holding a copy of the record of command `self`.
template <class R>
Ref new_payload(PyObject* self) {
    binding::Borrowed<PyTypeObject> type = payload_class<R>();
    if (!type) return {};
    // R(...) copy-constructs from the held record, so the payload stays valid after the command
    // object is gone; the variant class of R only ever boxes an R, so std::get finds it.
    return binding::box<R>(type.get(), R(std::get<R>(unbox<Command>(self))));
}

// Static constructors.

template <class R>
Ref construct(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    // For a constructor, every field of R is a parameter, in declaration order.
    constexpr auto& names = parameter_names_v<R, Caller::Constructor>;
    binding::ArgumentSlots<names.size()> storage;
    PyObject* const* values = nullptr;
    // Matches positional and keyword arguments against the names and leaves one value per name in
    // `values`; when it returns false, the call returns empty.
    if (!binding::arguments_in_order({R::info.name, names}, args, nargs, kwnames, storage.data(), values)) return {};
    // Filled in place: a failed conversion drops an object that holds a
    // whole, partly filled record.
    Ref command = new_empty_command<R>();
    // The record is reached through the command object itself, so the fields are written straight
    // into the boxed value.
    if (!command || !fill_record<R, Caller::Constructor>(std::get<R>(unbox<Command>(command.get())), values)) return {};
    return command;
}

template <class R>
Ref construct_without_arguments(PyObject*, PyObject*) {
    // A record without parameters needs no argument parsing: the result is the all-empty record.
    return new_empty_command<R>();
}

template <class R>
PyMethodDef constructor_def() {
    // PyMethodDef holds raw char pointers, so the name and the text signature must outlive the
    // method table built from them.
    const char* name = binding::keep(std::string(R::info.name));
    const char* doc =
        binding::keep(binding::text_signature(R::info.name, parameter_list<R, Caller::Constructor>()));
    // A zero-parameter constructor uses METH_NOARGS, whose C signature has no argument vector; the
    // others take fast positional arguments plus keyword names. METH_STATIC lets
    // Command.<name>(...) be called on the class.
    if constexpr (parameter_count<R, Caller::Constructor>() == 0) {
        return {name, binding::method<construct_without_arguments<R>>(), METH_NOARGS | METH_STATIC, doc};
    } else {
        return {name, binding::method<construct<R>>(), METH_FASTCALL | METH_KEYWORDS | METH_STATIC, doc};
    }
}

// Variant classes: Command_<Variant>, one per command.

constexpr std::string_view payload_parameter[] = {"_0"};

template <class R>
Ref variant_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    PyObject* payload = nullptr;
    // Parse errors name the class the call was made on.
    std::string function = binding::class_name(type);
    if (!binding::parse_tuple_arguments({function, payload_parameter}, args, kwargs, &payload)) return {};
    binding::Borrowed<PyTypeObject> expected = payload_class<R>();
    if (!expected) return {};
    // Only an instance of this record's payload class is accepted; wrong_type sets the exception
    // and the call returns empty.
    if (!PyObject_TypeCheck(payload, expected.get())) {
        binding::wrong_type(payload, "_0", R::info.keyword);
        return {};
    }
    // The new Command is built from the payload's record before the object that boxes it is
    // allocated.
    return new_command<R>(Command(std::in_place_type<R>, unbox<R>(payload)));
}

template <class R>
Ref variant_payload(PyObject* self, void*) {
    return new_payload<R>(self);
}

// Always 1, like a one-element tuple holding the payload.
Py_ssize_t variant_length(PyObject*) { return 1; }

template <class R>
Ref variant_item(PyObject* self, Py_ssize_t index) {
    // Every index but 0 raises IndexError, with the message a tuple gives.
    if (index != 0) {
        PyErr_SetString(PyExc_IndexError, "tuple index out of range");
        return {};
    }
    return new_payload<R>(self);
}

// Any integer but 0 is out of range, negative and huge ones included, as
// for a tuple of one.
template <class R>
Ref variant_subscript(PyObject* self, PyObject* key) {
    bool zero = false;
    // A key that is not an integer makes index_is_zero fail, and that error is returned as empty;
    // otherwise any non-zero key becomes 1, so that variant_item raises its IndexError.
    if (!binding::index_is_zero(key, "idx", zero)) return {};
    return variant_item<R>(self, zero ? 0 : 1);
}

template <class R>
Ref create_variant_class(PyTypeObject* base) {
    // These tables are static per R because the class keeps pointing into them for as long as it
    // lives.
    static PyGetSetDef properties[] = {
        {"_0", binding::property<variant_payload<R>>(), nullptr, nullptr, nullptr},
        {nullptr, nullptr, nullptr, nullptr, nullptr},
    };
    // For example, keyword X gives the class name Command_X.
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
    Ref type =
        binding::create_type({name, sizeof(binding::Boxed<Command>), 0, reinterpret_cast<PyObject*>(base)}, slots);
    if (!type) return {};
    // __match_args__ = ("_0",) lets a class pattern with one positional argument bind the payload.
    Ref match_args = Ref::steal(Py_BuildValue("(s)", "_0"));
    if (!match_args || !binding::set_class_attribute(as_type(type), "__match_args__", match_args.get())) return {};
    return type;
}

// Creates the variant class of record I and makes it an attribute of `Command`.
template <std::size_t I>
bool add_variant_class(CreatedClasses& created) {
    using R = commands::record_at<I>;
    PyTypeObject* base = as_type(created.base);
    // Stored before the check, so that on failure `created` still owns whatever was made.
    created.variants[I] = create_variant_class<R>(base);
    std::string attribute(R::info.keyword);
    // Exposes the variant as an attribute of Command named by the keyword; if either step fails,
    // the whole creation fails.
    return created.variants[I] && binding::set_class_attribute(base, attribute.c_str(), created.variants[I].get());
}

std::vector<PyMethodDef> constructor_table() {
    std::vector<PyMethodDef> methods;
    // Expands to one constructor_def per record, in record index order.
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (methods.push_back(constructor_def<commands::record_at<I>>()), ...);
    }
    (std::make_index_sequence<commands::command_count>());
    // CPython stops reading a method table at the all-null entry.
    methods.push_back({nullptr, nullptr, 0, nullptr});
    return methods;
}

[[nodiscard]] bool create_command_classes(CreatedClasses& created) {
    // Static because Py_tp_methods points into its storage for as long as the class lives; it is
    // built once, even if creation is retried.
    static std::vector<PyMethodDef> constructors = constructor_table();
    static PyType_Slot slots[] = {
        {Py_tp_new, binding::slot<binding::no_constructor>()},
        {Py_tp_dealloc, reinterpret_cast<void*>(binding::unbox_dealloc<Command>)},
        {Py_tp_str, binding::slot<command_str>()},
        {Py_tp_methods, constructors.data()},
        {0, nullptr},
    };
    // Py_TPFLAGS_BASETYPE lets the variant classes derive from Command, while Command itself gets
    // no_constructor as its tp_new.
    created.base = binding::create_type({"Command", sizeof(binding::Boxed<Command>), Py_TPFLAGS_BASETYPE}, slots);
    if (!created.base) return false;
    // The fold stops at the first variant that fails, leaving later slots empty.
    return [&]<std::size_t... I>(std::index_sequence<I...>) { return (add_variant_class<I>(created) && ...); }
    (std::make_index_sequence<commands::command_count>());
}

// Creating the classes runs Python code that may ask for them again (see
// binding::LazyType): the first complete set to be published is kept.
void publish(CreatedClasses& created) {
    // A nested call may already have published; this set is then dropped when `created` goes out
    // of scope.
    if (command_base) return;
    // release hands each reference over to the globals, which never drop them.
    command_base = reinterpret_cast<PyTypeObject*>(created.base.release());
    for (std::size_t i = 0; i < variant_classes.size(); ++i)
        variant_classes[i] = reinterpret_cast<PyTypeObject*>(created.variants[i].release());
}

}  // namespace

binding::Borrowed<PyTypeObject> command_class() {
    // Creation runs only while nothing is published; a failure returns empty and leaves the
    // globals untouched, so a later call tries again.
    if (!command_base) {
        CreatedClasses created;
        if (!create_command_classes(created)) return {};
        publish(created);
    }
    return binding::Borrowed(command_base);
}

const commands::Command* command_value(PyObject* object) {
    // Variant classes derive from command_base, so their instances pass; before command_class has
    // succeeded, no object does.
    if (!command_base || !PyObject_TypeCheck(object, command_base)) return nullptr;
    return &unbox<Command>(object);
}

}  // namespace halvex::python
