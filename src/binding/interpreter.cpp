#include "binding/interpreter.hpp"

#include <pthread.h>
#include <unistd.h>
#include <atomic>
#include <chrono>

#include "binding/ref.hpp"
#include "io/reader.hpp"

namespace halvex::binding {
namespace {

std::atomic<bool> exiting{false};
// The thread that runs the exit: it finalizes the interpreter and is never
// ended by it.  Written once, before `exiting` is set.
pthread_t exit_thread{};
// Threads that passed their look at `exiting` and wait for the interpreter.
std::atomic<int> taking_back{0};

// How long the exiting thread lets the others take the interpreter.
constexpr useconds_t hand_over_interval_us = 1000;

// How long, in all, the exit waits for servers to answer and close once
// their connections are let go of.  A server answers what it still owes and
// closes within a few round trips, milliseconds on a network and well under
// a second across continents; a second also stays short to a person who
// waits for a script to end.
constexpr std::chrono::milliseconds reply_bound{1000};

bool on_exit_thread() { return exiting.load() && pthread_equal(exit_thread, pthread_self()); }

void let_other_threads_in() {
    // A thread that looked before the flag was set may be waiting for the
    // interpreter: let it have it while that is still safe, before the exit
    // reaches the point where such a thread is ended.
    while (taking_back.load() > 0) {
        PyThreadState* saved = PyEval_SaveThread();
        usleep(hand_over_interval_us);
        PyEval_RestoreThread(saved);
    }
}

PyObject* note_exit(PyObject*, PyObject*) {
    exit_thread = pthread_self();
    exiting.store(true);
    let_other_threads_in();
    // Replies on their way are printed: every connection is let go of, and
    // the readers get a bounded time to print until their servers close.
    io::let_go_of_every_connection();
    InterpreterReleased waiting;
    io::wait_for_readers(reply_bound, waiting);
    Py_RETURN_NONE;
}

// In a child, only the forking thread exists: no other is taking the
// interpreter back.
void forget_other_threads() { taking_back.store(0); }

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
    if (!result) return false;
    pthread_atfork(nullptr, nullptr, forget_other_threads);
    return true;
}

bool must_not_wait_for_other_threads() { return on_exit_thread(); }

void take_interpreter_back(PyThreadState* saved) {
    // From 3.11 to 3.13, a thread other than the exiting one that takes the
    // interpreter once its exit is under way is ended (a forced unwind
    // through this library's frames, run without the interpreter).  Such a
    // thread is parked instead; the process exits around it.  The exiting
    // thread itself still runs later exit functions and finalizers.
    taking_back.fetch_add(1);
    if (exiting.load() && !on_exit_thread()) {
        taking_back.fetch_sub(1);
        park();
    }
    PyEval_RestoreThread(saved);
    taking_back.fetch_sub(1);
}

}  // namespace halvex::binding
