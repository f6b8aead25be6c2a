// Entry points from the interpreter: no C++ exception may cross back into
// it, so every function in a slot or method table runs inside a guard that
// turns one into a Python exception (MemoryError for a failed allocation).
// A function may return the owning Ref; the guard hands its reference over.
#pragma once

#include <cxxabi.h>
#include <exception>
#include <new>
#include <type_traits>

#include "binding/fatal.hpp"
#include "binding/python.hpp"
#include "binding/ref.hpp"

namespace halvex::binding {

// A class's tp_new is handed the caller's keyword dictionary.  Python code
// that a conversion runs (an argument's __index__, say) can find it with
// gc.get_referrers and empty it, freeing values that the constructor still
// reads: the values are held for the call, in a tuple that nothing can change.
template <class... Arguments>
struct KeywordValuesHeld {
    explicit KeywordValuesHeld(Arguments...) {}
    [[nodiscard]] bool ok() const { return true; }
};

template <>
struct KeywordValuesHeld<PyTypeObject*, PyObject*, PyObject*> {
    KeywordValuesHeld(PyTypeObject*, PyObject*, PyObject* kwargs) {
        if (!kwargs) return;
        Ref values = Ref::steal(PyDict_Values(kwargs));
        held_ = values ? Ref::steal(PyList_AsTuple(values.get())) : Ref();
        ok_ = static_cast<bool>(held_);
    }
    [[nodiscard]] bool ok() const { return ok_; }

private:
    Ref held_;
    bool ok_ = true;
};

template <auto Function>
struct Guarded;

template <class Result, class... Arguments, Result (*Function)(Arguments...)>
struct Guarded<Function> {
    static constexpr bool owning = std::is_same_v<Result, Ref>;
    using Returned = std::conditional_t<owning, PyObject*, Result>;

    // The handlers allocate nothing: reporting a failed allocation must not
    // fail again.  Not noexcept: a thread that runs Python code (called by
    // this library) while the interpreter exits is ended by a forced unwind,
    // which must pass.  In libc++ that unwind is a foreign exception that
    // `catch (...)` would take and cannot throw on: there, only the standard
    // exceptions that this library throws are caught.  The forced unwind
    // carries no C++ object: the sanitizer's check of the reference its
    // catch binds would take it for a null one.
    [[gnu::no_sanitize("null")]] static Returned call(Arguments... arguments) {
        try {
            KeywordValuesHeld<Arguments...> held(arguments...);
            if (!held.ok()) return failed();
            if constexpr (owning) {
                return Function(arguments...).release();
            } else {
                return Function(arguments...);
            }
#ifdef __GLIBCXX__
        } catch (abi::__forced_unwind&) {
            throw;
#endif
        } catch (const std::bad_alloc&) {
            PyErr_NoMemory();
        } catch (const std::exception& error) {
            raise_internal_error(error.what());
#ifdef __GLIBCXX__
        } catch (...) {
            raise_internal_error("unknown exception");
#endif
        }
        return failed();
    }

    static Returned failed() {
        if constexpr (std::is_pointer_v<Returned>) {
            return nullptr;
        } else {
            return -1;
        }
    }
};

// The guarded function as a slot table holds it.
template <auto Function>
void* slot() {
    return reinterpret_cast<void*>(&Guarded<Function>::call);
}

// The guarded function as a method table holds it.
template <auto Function>
PyCFunction method() {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&Guarded<Function>::call));
}

// The guarded function as a property table holds it.
template <auto Function>
getter property() {
    return &Guarded<Function>::call;
}

}  // namespace halvex::binding
