// What a fork changes for the library.  A socket is shared by both sides of
// a fork, and shutting it down ends the stream for both: only a process that
// opened a connection and has not forked since may half-close it.  A child
// holds only the thread that forked, so what other threads held or waited
// for at that moment is gone in it.
#pragma once

#include <pthread.h>
#include <atomic>
#include <cstdint>

namespace halvex::io {

// Registers the fork handlers (once per process; later calls do nothing).
void watch_forks();

// Forks so far, counted by the parent and by the child alike.
std::uint64_t forks_so_far();

// Whether this process forked (or was forked) after `forks_then`.
inline bool forked_since(std::uint64_t forks_then) { return forks_so_far() != forks_then; }

namespace detail {
extern std::atomic<std::uint64_t> child_generation;
}

// The forks through which this process was born: it changes only in a child.
// Inline: every borrow of a client reads it.
inline std::uint64_t child_generation() { return detail::child_generation.load(std::memory_order_relaxed); }

// The one thread a child started with (meaningful once `child_generation` is
// above zero).
pthread_t forking_thread();

// The handlers themselves, run by the system around each fork (and by tests).
void note_fork_in_parent();
void note_fork_in_child();

}  // namespace halvex::io
