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
