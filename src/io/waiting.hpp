// How an I/O call behaves while it waits for the system.  The Python-facing
// layer lets go of the interpreter for the wait and runs the interpreter's
// signal handlers when a call is interrupted; the reader thread just waits.
#pragma once

namespace halvex::io {

class Waiting {
public:
    // Called before a call that may block, and after it returns.
    virtual void begin() = 0;
    virtual void end() = 0;
    // A signal interrupted the wait (called outside begin/end).  True when
    // the operation has to stop, for instance because a handler raised.
    virtual bool stop_for_signal() = 0;

protected:
    ~Waiting() = default;
};

// Waits in place and never stops for a signal.
class PlainWaiting final : public Waiting {
public:
    void begin() override {}
    void end() override {}
    bool stop_for_signal() override { return false; }
};

}  // namespace halvex::io
