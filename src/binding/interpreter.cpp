#include "binding/interpreter.hpp"

#include <unistd.h>

#include "binding/ref.hpp"
#include "io/lifecycle.hpp"

namespace halvex::binding {
namespace {

// How long the exiting thread lets the others take the interpreter.
constexpr useconds_t hand_over_interval_us = 1000;

void let_other_threads_in() {
    // A thread that looked before the exit was marked may be waiting for
    // the interpreter: let it have it while that is still safe, before the
    // exit reaches the point where such a thread is ended.
    while (io::threads_entering_after_wait()) {
        PyThreadState* saved = PyEval_SaveThread();
        usleep(hand_over_interval_us);
        PyEval_RestoreThread(saved);
    }
}

PyObject* note_exit(PyObject*, PyObject*) {
    io::begin_exit();
    let_other_threads_in();
    Py_RETURN_NONE;
}

[[noreturn]] void park() {
    for (;;) pause();
}

PyMethodDef note_exit_def = {"_halvex_rs_exit", note_exit, METH_NOARGS, nullptr};

bool register_exit_function() {
    Ref atexit = Ref::steal(PyImport_ImportModule("atexit"));
    if (!atexit) return false;
    Ref callback = Ref::steal(PyCFunction_NewEx(&note_exit_def, nullptr, nullptr));
    if (!callback) return false;
    Ref result = Ref::steal(PyObject_CallMethod(atexit.get(), "register", "O", callback.get()));
    return static_cast<bool>(result);
}

}  // namespace

bool start_lifecycle() {
    if (!register_exit_function()) return false;
    // Called once the interpreter has run everything it runs at exit; no
    // Python code may run there, and none does.
    if (Py_AtExit(io::finish_exit) < 0) {
        PyErr_SetString(PyExc_RuntimeError, "halvex_rs: no room left for a low-level exit function");
        return false;
    }
    io::start_lifecycle();
    return true;
}

bool must_not_wait_for_other_threads() { return io::on_exit_thread(); }

void take_interpreter_back(PyThreadState* saved) {
    // From 3.11 to 3.13, a thread other than the exiting one that takes the
    // interpreter once its exit is under way is ended (a forced unwind
    // through this library's frames, run without the interpreter); from 3.14
    // on it hangs.  Such a thread is parked instead; the process exits
    // around it.  The exiting thread itself still runs later exit functions
    // and finalizers.
    if (!io::enter_after_wait()) park();
    PyEval_RestoreThread(saved);
    io::entered_after_wait();
}

}  // namespace halvex::binding
