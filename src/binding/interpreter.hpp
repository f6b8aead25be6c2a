// Waiting for the system without holding the interpreter, the way Python's
// own socket module does: other threads run meanwhile, and an interrupted
// call runs the signal handlers, stopping when one raises.
#pragma once

#include "binding/python.hpp"
#include "io/waiting.hpp"

namespace halvex::binding {

// Sets up the library's life in the process, once, from the module's
// initialisation: the fork handler, and the exit in two steps.  An exit
// function marks the exit's start, so that threads still waiting do not
// take the interpreter back while it is torn down; after everything the
// interpreter runs at exit (later exit functions, finalizers, the modules'
// teardown), the library lets go of every connection still open and gives
// the readers a bounded time to print the servers' last replies.  False
// with an exception set on failure.
[[nodiscard]] bool start_lifecycle();

// True on the exiting thread once the exit has begun: any other thread that
// holds something now will never give it back (it is parked or ended).
bool must_not_wait_for_other_threads();

// Takes the interpreter back after a wait; parks the thread for good once
// the interpreter has begun to exit, unless it is the exiting thread.
void take_interpreter_back(PyThreadState* saved);

class InterpreterReleased final : public io::Waiting {
public:
    void begin() override { saved_ = PyEval_SaveThread(); }
    void end() override { take_interpreter_back(saved_); }
    bool stop_for_signal() override { return PyErr_CheckSignals() < 0; }

private:
    PyThreadState* saved_ = nullptr;
};

}  // namespace halvex::binding
