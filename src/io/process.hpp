// Which process this is, as the library counts them, and the small values
// that belong to one process: a connection and a thread.  A forked child is
// a new process: the connections and the threads of its parent are not its
// own.  A leaf: the lifecycle unit counts the processes, the rest reads.
#pragma once

#include <pthread.h>
#include <atomic>
#include <cstdint>

namespace halvex::io {

namespace detail {
// Hidden: read straight, not through the global offset table.
[[gnu::visibility("hidden")]] extern std::atomic<std::uint64_t> process_number;
[[gnu::visibility("hidden")]] extern pthread_t forking_thread;
}  // namespace detail

// Counts up in every forked child.  Inline: every send reads it.
inline std::uint64_t this_process() { return detail::process_number.load(std::memory_order_relaxed); }

// A connection's socket and the process that opened it.  In any other
// process the number means nothing: the lifecycle unit closed that process's
// copy when it was forked, and the number may since name something else.
struct Connection {
    static constexpr std::uint64_t no_process = ~std::uint64_t{0};  // no connection at all

    int socket = -1;
    std::uint64_t process = no_process;

    // One comparison: every send asks.
    bool ours() const { return process == this_process(); }
};

// A thread, marked with the process it was seen in.  A child runs only the
// thread that forked it; every other thread of its parent is gone there.
struct ThreadMark {
    pthread_t thread{};
    std::uint64_t process = 0;

    static ThreadMark here() { return {pthread_self(), this_process()}; }
    bool runs_here() const {
        return process == this_process() || pthread_equal(thread, detail::forking_thread);
    }
    bool is_this_thread() const { return pthread_equal(thread, pthread_self()) && runs_here(); }
};

}  // namespace halvex::io
