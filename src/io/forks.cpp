/*
 * Counts forks in both parent and child through pthread_atfork handlers, which watch_forks
 * registers once through a static initialiser. In the child, it also records the child's sole
 * thread, advances the child generation and calls forget_readers_after_fork.
 */
#include "io/forks.hpp"

#include "io/reader.hpp"

namespace halvex::io {

std::atomic<std::uint64_t> detail::child_generation{0};

namespace {

std::atomic<std::uint64_t> forks{0};
pthread_t first_thread_of_child{};

}  // namespace

void watch_forks() {
    static const bool registered = pthread_atfork(nullptr, note_fork_in_parent, note_fork_in_child) == 0;
    (void)registered;
}

std::uint64_t forks_so_far() { return forks.load(std::memory_order_relaxed); }

pthread_t forking_thread() { return first_thread_of_child; }

void note_fork_in_parent() { forks.fetch_add(1, std::memory_order_relaxed); }

void note_fork_in_child() {
    forks.fetch_add(1, std::memory_order_relaxed);
    first_thread_of_child = pthread_self();
    detail::child_generation.fetch_add(1, std::memory_order_relaxed);
    forget_readers_after_fork();
}

}  // namespace halvex::io
