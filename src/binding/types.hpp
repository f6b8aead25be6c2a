// Heap types as the library shows them: `__module__` "builtins", no instance
// dict, no weak references, a fixed message for classes without a
// constructor, and immutable like the interpreter's own built-in types, so
// that Python code can neither patch a class nor make instances behind its
// constructor's back.
#pragma once

#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "binding/python.hpp"
#include "binding/ref.hpp"

namespace halvex::binding {

struct TypeOptions {
    std::string_view name;  // bare class name; the type is created as "builtins.<name>"
    int basic_size = 0;
    unsigned flags = 0;
    PyObject* base = nullptr;
};

// Creates an immutable type from `slots` (terminated by {0, nullptr}).  The
// name and the slot data must outlive the type: keep them in static storage.
[[nodiscard]] Ref create_type(const TypeOptions& options, PyType_Slot* slots);

// Adds a class attribute to a type that Python code cannot change: the
// generic setter still writes into its dictionary.
[[nodiscard]] bool set_class_attribute(PyTypeObject* type, const char* name, PyObject* value);

// A class created on first use and kept for the life of the process.
// Creating it calls into the interpreter, which may run Python code (a
// finaliser during a collection, another thread) that asks for the same
// class: a function-local static would deadlock or throw on that re-entry.
// Each caller creates instead, and the first creation to finish is kept.
class LazyType {
public:
    template <class Create>
    [[nodiscard]] Borrowed<PyTypeObject> get(Create&& create) {
        if (!type_) {
            Ref created = create();
            if (!created) return {};
            if (!type_) type_ = created.release();  // else a re-entrant creation won; ours is dropped
        }
        return Borrowed(reinterpret_cast<PyTypeObject*>(type_));
    }

private:
    PyObject* type_ = nullptr;
};

// A doc string that only carries a text signature: "name(params)\n--\n\n".
std::string text_signature(std::string_view name, std::string_view parameters);

// Strings that live as long as the process (type names, signatures, method tables).
const char* keep(std::string text);

// tp_new of classes that Python cannot instantiate.
PyObject* no_constructor(PyTypeObject* type, PyObject* args, PyObject* kwargs);

// A Python object that carries one native value.
template <class T>
struct Boxed {
    PyObject_HEAD
    T value;
};

template <class T>
T& unbox(PyObject* object) {
    return reinterpret_cast<Boxed<T>*>(object)->value;
}

// Under AddressSanitizer every dropped block goes back at once, so that a
// use after free is still caught.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool keep_dropped_blocks = false;
#else
inline constexpr bool keep_dropped_blocks = true;
#endif

// The memory of dropped objects of one size, kept for the next ones:
// commands are built and dropped by the million, and a kept block spares the
// allocator both ways.  Used under the interpreter lock only (every
// allocation and deallocation of an object holds it), and bounded: past
// `capacity` blocks, memory goes back to the allocator.
template <std::size_t Size>
class KeptBlocks {
public:
    static void* take() { return count_ > 0 ? blocks_[--count_] : PyObject_Malloc(Size); }
    static void give_back(void* block) {
        if (keep_dropped_blocks && count_ < capacity) {
            blocks_[count_++] = block;
        } else {
            PyObject_Free(block);
        }
    }

private:
    static constexpr std::size_t capacity = 32;
    inline static void* blocks_[capacity]{};
    inline static std::size_t count_ = 0;
};

// A new instance of `type` (one of the library's own final classes without
// GC, whose instances are Boxed<T> and whose tp_free is PyObject_Free)
// holding a value built in place from `arguments`.  The caller makes sure
// that the construction cannot throw, so the object never holds a half-built
// value; the memory is not zeroed first, as the value fills it.
template <class T, class... Arguments>
[[nodiscard]] Ref box_in_place(PyTypeObject* type, Arguments&&... arguments) {
    auto* object = static_cast<Boxed<T>*>(KeptBlocks<sizeof(Boxed<T>)>::take());
    if (!object) {
        PyErr_NoMemory();
        return {};
    }
    PyObject_Init(reinterpret_cast<PyObject*>(object), type);  // also takes a reference to the type
    new (&object->value) T(std::forward<Arguments>(arguments)...);
    return Ref::steal(reinterpret_cast<PyObject*>(object));
}

// The same holding `value`, built before the object exists (a copy that
// throws leaves nothing behind) and moved in.
template <class T>
[[nodiscard]] Ref box(PyTypeObject* type, T&& value) {
    static_assert(std::is_nothrow_move_constructible_v<T>);
    return box_in_place<T>(type, std::move(value));
}

// tp_dealloc of a heap type whose instances box_in_place makes: the memory
// goes back the way it came.  No other instances exist: these classes cannot
// be instantiated from Python, nor can a Python subclass of one (its
// inherited tp_new refuses, and object.__new__ refuses to stand in for it).
template <class T>
void unbox_dealloc(PyObject* object) {
    PyTypeObject* type = Py_TYPE(object);
    unbox<T>(object).~T();
    KeptBlocks<sizeof(Boxed<T>)>::give_back(object);
    Py_DECREF(type);
}

}  // namespace halvex::binding
