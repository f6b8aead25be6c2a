// Exclusive/shared borrowing of a native object reachable from Python, so
// that a method re-entered through Python code cannot see it half-changed,
// and so that threads sharing the object take turns.
//
// Every field but the wake-up's is read and written only by a thread that
// holds the interpreter.  A thread that finds the object borrowed by another
// thread waits for it with the interpreter released; a conflict on the same
// thread (Python code called back during a borrow) raises RuntimeError.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "binding/interpreter.hpp"
#include "binding/python.hpp"
#include "io/process.hpp"

namespace halvex::binding {

class BorrowFlag {
public:
    // Inline: every send takes and gives back a borrow.
    bool try_exclusive() {
        if (state_ != 0) return false;
        state_ = exclusive;
        owner_ = io::ThreadMark::here();
        return true;
    }
    bool try_shared();
    void release_exclusive() {
        state_ = 0;
        if (waiters_ != 0) wake_waiters();
    }
    void release_shared() { --state_; }

    // Whether the exclusive borrow is held, by this thread or by another.
    bool held_here() const { return state_ == exclusive && owner_.is_this_thread(); }
    bool held_elsewhere() const { return state_ == exclusive && !held_here(); }

    // Waits until the borrow held by another thread is released.  False
    // (with the exception set) when a signal handler raised meanwhile.
    [[nodiscard]] bool wait_for_release();

    // In a forked child, frees what threads that do not exist there held:
    // their exclusive borrow and their places among the waiters.  True when
    // that freed the borrow.
    bool forget_other_threads_after_fork();

private:
    void wake_waiters();

    static constexpr int exclusive = -1;
    int state_ = 0;  // 0 free, -1 exclusive, n > 0 shared n times
    io::ThreadMark owner_;  // of the exclusive borrow
    int waiters_ = 0;
    std::uint64_t threads_seen_in_ = 0;  // io::this_process() of the waiters and the lock

    // Wakes the waiters: `generation` changes, under `mutex`, at every
    // release that has waiters.
    std::mutex mutex_;
    std::condition_variable released_;
    std::uint64_t generation_ = 0;
};

// Holds a borrow for its lifetime; false (with an exception set) when the
// request conflicts with a borrow held on this thread, or a signal handler
// raised while it waited for another thread.
template <bool Exclusive>
class Borrow {
public:
    explicit Borrow(BorrowFlag& flag) : flag_(take(flag) ? &flag : nullptr) {}
    ~Borrow() {
        if (!flag_) return;
        if constexpr (Exclusive) {
            flag_->release_exclusive();
        } else {
            flag_->release_shared();
        }
    }
    Borrow(const Borrow&) = delete;
    Borrow& operator=(const Borrow&) = delete;
    explicit operator bool() const { return flag_ != nullptr; }

private:
    static bool take(BorrowFlag& flag) {
        for (;;) {
            if (Exclusive ? flag.try_exclusive() : flag.try_shared()) return true;
            if (flag.forget_other_threads_after_fork()) continue;
            // Once the exit has begun, another thread never gives a borrow back.
            if (!flag.held_elsewhere() || must_not_wait_for_other_threads()) {
                PyErr_SetString(PyExc_RuntimeError, Exclusive ? "Already borrowed" : "Already mutably borrowed");
                return false;
            }
            if (!flag.wait_for_release()) return false;
        }
    }
    BorrowFlag* flag_;
};

using ExclusiveBorrow = Borrow<true>;
using SharedBorrow = Borrow<false>;

}  // namespace halvex::binding
