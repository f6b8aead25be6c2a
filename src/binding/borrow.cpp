#include "binding/borrow.hpp"

#include <chrono>
#include <new>

#include "binding/interpreter.hpp"
#include "io/process.hpp"

namespace halvex::binding {
namespace {

// How long a waiting thread sleeps before it looks for signals.
constexpr std::chrono::milliseconds signal_check_interval{100};

}  // namespace

bool BorrowFlag::try_shared() {
    if (state_ == exclusive) return false;
    ++state_;
    return true;
}

void BorrowFlag::wake_waiters() {
    forget_other_threads_after_fork();
    if (waiters_ == 0) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++generation_;
    }
    released_.notify_all();
}

bool BorrowFlag::forget_other_threads_after_fork() {
    std::uint64_t process = io::this_process();
    if (threads_seen_in_ != process) {
        // The waiters were left behind by the fork, and so may be the lock
        // one of them held at that moment: both start afresh.  Every path
        // that takes the lock comes here first.
        waiters_ = 0;
        new (&mutex_) std::mutex();
        new (&released_) std::condition_variable();
        threads_seen_in_ = process;
    }
    // The forking thread is the only one that kept its borrows.
    bool stale = state_ == exclusive && !owner_.runs_here();
    if (stale) state_ = 0;
    return stale;
}

bool BorrowFlag::wait_for_release() {
    forget_other_threads_after_fork();
    // The generation is read with the interpreter held, and a release needs
    // the interpreter: no release can slip in unseen before the wait.
    std::uint64_t seen;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        seen = generation_;
    }
    ++waiters_;
    InterpreterReleased waiting;
    bool released = false;
    bool stopped = false;
    auto wait_a_slice = [&] {
        std::unique_lock<std::mutex> lock(mutex_);
        return released_.wait_for(lock, signal_check_interval, [&] { return generation_ != seen; });
    };
    while (!released && !stopped) {
        waiting.begin();
        released = wait_a_slice();
        // Once the interpreter is being torn down (an exit whose exit
        // functions were cleared, so nothing marked it), a thread that took
        // it back would be ended: a waiter stays in its wait instead.
        while (!released && !Py_IsInitialized()) released = wait_a_slice();
        waiting.end();
        if (!released) stopped = waiting.stop_for_signal();
    }
    --waiters_;
    return !stopped;
}

}  // namespace halvex::binding
