#include "io/output.hpp"

#include <poll.h>
#include <pthread.h>
#include <unistd.h>
#include <cerrno>
#include <ctime>
#include <string>

#include "io/syscalls.hpp"

namespace halvex::io {
namespace {

// The writer's lock.  A process forked while another thread held it would
// inherit it locked for ever, so the child starts with it open.
pthread_mutex_t output_lock = PTHREAD_MUTEX_INITIALIZER;

void open_lock_in_child() { output_lock = PTHREAD_MUTEX_INITIALIZER; }

void watch_forks() {
    static const bool registered = pthread_atfork(nullptr, nullptr, open_lock_in_child) == 0;
    (void)registered;
}

// How long a waiting writer sleeps before it looks for signals.
constexpr long lock_slice_ns = 100'000'000;

timespec slice_from_now() {
    timespec deadline{};
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_nsec += lock_slice_ns;
    if (deadline.tv_nsec >= 1'000'000'000) {
        deadline.tv_nsec -= 1'000'000'000;
        ++deadline.tv_sec;
    }
    return deadline;
}

// Takes the lock; false when `waiting` stopped for a signal meanwhile.
bool lock_output(Waiting& waiting) {
    watch_forks();
    if (pthread_mutex_trylock(&output_lock) == 0) return true;
    for (;;) {
        waiting.begin();
        timespec deadline = slice_from_now();
        int result = pthread_mutex_timedlock(&output_lock, &deadline);
        waiting.end();
        if (result == 0) return true;
        if (waiting.stop_for_signal()) return false;
    }
}

enum class Step { wrote, retry, interrupted, failed };

// One write of the rest of the line, or a wait for the descriptor.
Step write_some(std::string_view& rest, int& error) {
    ssize_t written = sys().write(STDOUT_FILENO, rest.data(), rest.size());
    if (written > 0) {
        rest.remove_prefix(static_cast<std::size_t>(written));
        return Step::wrote;
    }
    error = written == 0 ? EIO : errno;             // no progress: give up rather than spin
    if (error == EAGAIN || error == EWOULDBLOCK) {  // a non-blocking descriptor: wait for room
        pollfd watch{STDOUT_FILENO, POLLOUT, 0};
        if (sys().poll(&watch, 1, -1) >= 0) return Step::retry;
        error = errno;
    }
    if (error == EINTR) return Step::interrupted;
    if (error == EBADF) {  // standard output is closed: the line goes nowhere
        rest = {};
        return Step::wrote;
    }
    return Step::failed;
}

// Writes under the lock.  An interruption before the first byte hands the
// decision to the caller; after it, the line is finished first.
Step write_locked(std::string_view line, Waiting& waiting, int& error) {
    std::string_view rest = line;
    waiting.begin();
    Step step = Step::wrote;
    while (!rest.empty()) {
        step = write_some(rest, error);
        if (step == Step::failed) break;
        if (step == Step::interrupted && rest.size() == line.size()) break;
        step = Step::wrote;
    }
    waiting.end();
    return step;
}

}  // namespace

Written write_stdout_line(std::string_view line, Waiting& waiting) {
    for (;;) {
        if (!lock_output(waiting)) return {Outcome::interrupted, EINTR};
        int error = 0;
        Step step = write_locked(line, waiting, error);
        pthread_mutex_unlock(&output_lock);
        if (step == Step::failed) return {Outcome::failed, error};
        if (step != Step::interrupted) return {};
        // Signal handlers run without the lock: one may print too.
        if (waiting.stop_for_signal()) return {Outcome::interrupted, EINTR};
    }
}

void report_to_stderr(std::string_view text) {
    std::string report = "halvex_rs: " + std::string(text) + "\n";
    std::string_view rest = report;
    while (!rest.empty()) {
        ssize_t written = sys().write(STDERR_FILENO, rest.data(), rest.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;  // nowhere left to report to
        rest.remove_prefix(static_cast<std::size_t>(written));
    }
}

}  // namespace halvex::io
