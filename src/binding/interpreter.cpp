#include "binding/interpreter.hpp"

#include <atomic>
#include <unistd.h>

#include "binding/ref.hpp"

namespace halvex::binding {
namespace {

std::atomic<bool> exiting{false};

PyObject* note_exit(PyObject*, PyObject*) {
    exiting.store(true);
    Py_RETURN_NONE;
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
    // From 3.11 to 3.13, a thread that takes the interpreter after its exit
    // has begun is ended at once; the process exits around a parked thread.
    while (exiting.load()) pause();
    PyEval_RestoreThread(saved);
}

}  // namespace halvex::binding
