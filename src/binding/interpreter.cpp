#include "binding/interpreter.hpp"

#include <unistd.h>
#include <atomic>

#include "binding/ref.hpp"

namespace halvex::binding {
namespace {

std::atomic<bool> exiting{false};
// Threads that passed their look at `exiting` and wait for the interpreter.
std::atomic<int> taking_back{0};

// How long the exiting thread lets the others take the interpreter.
constexpr useconds_t hand_over_interval_us = 1000;

PyObject* note_exit(PyObject*, PyObject*) {
    exiting.store(true);
    // A thread that looked before the flag was set may be waiting for the
    // interpreter: let it have it while that is still safe, before the exit
    // reaches the point where such a thread is ended.
    while (taking_back.load() > 0) {
        PyThreadState* saved = PyEval_SaveThread();
        usleep(hand_over_interval_us);
        PyEval_RestoreThread(saved);
    }
    Py_RETURN_NONE;
}

[[noreturn]] void park() {
    for (;;) pause();
}

PyMethodDef note_exit_def = {"_halvex_rs_exit", note_exit, METH_NOARGS, nullptr};

}  // namespace

bool watch_interpreter_exit() {
    Ref atexit = Ref::steal(PyImport_ImportModule("atexit"));
    if (!atexit) return false;
    Ref callback = Ref::steal(PyCFunction_NewEx(&note_exit_def, nullptr, nullptr));
    if (!callback) return false;
    Ref result = Ref::steal(PyObject_CallMethod(atexit.get(), "register", "O", callback.get()));
    return static_cast<bool>(result);
}

void take_interpreter_back(PyThreadState* saved) {
    // From 3.11 to 3.13, a thread that takes the interpreter once its exit
    // is under way is ended by a forced unwind, which the C++ runtime linked
    // into this library cannot take through its frames.  Such a thread is
    // parked instead; the process exits around it.
    taking_back.fetch_add(1);
    if (exiting.load()) {
        taking_back.fetch_sub(1);
        park();
    }
    PyEval_RestoreThread(saved);
    taking_back.fetch_sub(1);
}

}  // namespace halvex::binding
