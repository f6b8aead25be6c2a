/*
 * Makes a Python class per parameter kind and converts arguments of those kinds. An enumeration's
 * class gets one instance per listed member as class attributes, with repr and str giving
 * Kind.Member, and with int(). A constant's class carries its value opaquely. tp_new is
 * no_constructor for both. convert accepts only instances of the kind's class and copies out the
 * boxed value, and the macro at the end instantiates both templates for each listed kind.
 */
#include "python/parameter_kinds.hpp"

#include <utility>

#include "binding/convert.hpp"
#include "binding/guard.hpp"
#include "binding/ref.hpp"
#include "binding/types.hpp"

namespace halvex::python {

using binding::Boxed;
using binding::Ref;
using binding::unbox;

namespace {

template <class E>
PyObject* enum_repr(PyObject* self) {
    E value = unbox<E>(self);
    for (const auto& member : EnumMembers<E>::list) {
        // The member list is searched by value, so when two names share a value the first listed
        // name is used.
        if (member.value != value) continue;
        std::string text = std::string(kind_name<E>) + "." + std::string(member.name);
        return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
    }
    // Boxed values are expected to be listed members, so running off the end of the list is marked
    // unreachable.
    Py_UNREACHABLE();
}

template <class E>
PyObject* enum_int(PyObject* self) {
    // int() gives the enumerator's underlying value as an unsigned long.
    return PyLong_FromUnsignedLong(static_cast<unsigned long>(unbox<E>(self)));
}

// Members are class attributes, made once while the class is made ready.
template <class E>
bool add_members(PyTypeObject* type) {
    for (const auto& member : EnumMembers<E>::list) {
        // Each member is a boxed instance of the class being made, stored under the member's name.
        Ref instance = binding::box<E>(type, E{member.value});
        std::string name(member.name);
        if (!instance || !binding::set_class_attribute(type, name.c_str(), instance.get())) return false;
    }
    return true;
}

template <class E>
Ref create_enum_type() {
    static PyType_Slot slots[] = {
        {Py_tp_new, binding::slot<binding::no_constructor>()},
        {Py_tp_dealloc, reinterpret_cast<void*>(binding::unbox_dealloc<E>)},
        {Py_tp_repr, binding::slot<enum_repr<E>>()},
        {Py_tp_str, binding::slot<enum_repr<E>>()},
        {Py_nb_int, binding::slot<enum_int<E>>()},
        {0, nullptr},
    };
    Ref type = binding::create_type({kind_name<E>, sizeof(Boxed<E>)}, slots);
    // If any member cannot be added, the half-made class is discarded and the result is empty.
    if (type && !add_members<E>(reinterpret_cast<PyTypeObject*>(type.get()))) return {};
    return type;
}

// A constant's value is static data: its instances need no destructor work.
template <class C>
Ref create_constant_type() {
    static PyType_Slot slots[] = {
        {Py_tp_new, binding::slot<binding::no_constructor>()},
        {Py_tp_dealloc, reinterpret_cast<void*>(binding::unbox_dealloc<C>)},
        {0, nullptr},
    };
    return binding::create_type({kind_name<C>, sizeof(Boxed<C>)}, slots);
}

template <ParameterKind T>
Ref create_type() {
    if constexpr (EnumerationKind<T>) {
        return create_enum_type<T>();
    } else {
        return create_constant_type<T>();
    }
}

}  // namespace

template <ParameterKind T>
binding::Borrowed<PyTypeObject> python_type() {
    // One class per kind, created on the first call and reused after that; a failure returns empty
    // with the error from creation set.
    static binding::LazyType type;
    return type.get(create_type<T>);
}

template <ParameterKind T>
bool convert(PyObject* object, std::string_view name, T& out) {
    binding::Borrowed<PyTypeObject> type = python_type<T>();
    if (!type) return false;
    // Only the type check decides, so a plain integer of the right value is still refused through
    // wrong_type.
    if (!PyObject_TypeCheck(object, type.get())) return binding::wrong_type(object, name, kind_name<T>);
    out = unbox<T>(object);
    return true;
}

// Explicit instantiations for every kind that HALVEX_PARAMETER_KINDS lists, so that the templates
// declared in the header link from other files.
#define HALVEX_KIND(T, python_name)                             \
    template binding::Borrowed<PyTypeObject> python_type<T>(); \
    template bool convert<T>(PyObject*, std::string_view, T&);
HALVEX_PARAMETER_KINDS(HALVEX_KIND)
#undef HALVEX_KIND

}  // namespace halvex::python
