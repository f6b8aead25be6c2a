#include "io/output.hpp"

#include <poll.h>
#include <pthread.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>
#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <ctime>

#include "io/syscalls.hpp"

namespace halvex::io {
namespace {

// The writer's lock, a futex word: 0 open, 1 taken, 2 taken and perhaps
// waited for.  Taking an open lock is one compare-exchange and giving it
// back one exchange, so a line costs next to nothing more while nobody
// waits; only a writer that finds it taken sleeps in the kernel, and only a
// holder that sees 2 wakes one up.  It is the classic three-state mutex
// (the one the C library's mutex is built on), with a bounded sleep so that
// a waiting writer can look for signals.
std::atomic<int> output_lock{0};
static_assert(std::atomic<int>::is_always_lock_free && sizeof(std::atomic<int>) == sizeof(int));
constexpr int open_lock = 0, taken = 1, waited_for = 2;

// A process forked while another thread held the lock would inherit it
// taken for ever, so the child starts with it open.
void open_lock_in_child() { output_lock.store(open_lock, std::memory_order_relaxed); }

void watch_forks() {
    static const bool registered = pthread_atfork(nullptr, nullptr, open_lock_in_child) == 0;
    (void)registered;
}

// How long a waiting writer sleeps before it looks for signals.
constexpr long lock_slice_ns = 100'000'000;

bool try_lock_output() {
    int expected = open_lock;
    return output_lock.compare_exchange_strong(expected, taken, std::memory_order_acquire, std::memory_order_relaxed);
}

// Sleeps while the lock stays taken, at most one slice, marking it waited
// for so that its holder wakes a waiter.  Does not take it: see lock_output.
void wait_while_output_taken() {
    int seen = output_lock.load(std::memory_order_relaxed);
    if (seen == taken) output_lock.compare_exchange_strong(seen, waited_for, std::memory_order_relaxed);
    if (seen == open_lock) return;  // it was, or became, open
    timespec slice{0, lock_slice_ns};
    // The futex word is the atomic's value: std::atomic<int> is a plain int.
    syscall(SYS_futex, reinterpret_cast<int*>(&output_lock), FUTEX_WAIT_PRIVATE, waited_for, &slice, nullptr, 0);
}

// Takes an open lock after a wait, marked waited for: the writer cannot
// know whether others still wait.
bool take_output_after_wait() {
    int expected = open_lock;
    return output_lock.compare_exchange_strong(expected, waited_for, std::memory_order_acquire,
                                               std::memory_order_relaxed);
}

// Takes the lock; false when `waiting` stopped for a signal meanwhile.  The
// lock is only ever taken between waits, never just before `waiting.end()`:
// once the interpreter exits, `end()` may park a thread for good, and a lock
// parked with it would stop every later line, the exit's own included.
template <class W>
bool lock_output(W& waiting) {
    watch_forks();
    if (try_lock_output()) return true;
    for (;;) {
        waiting.begin();
        wait_while_output_taken();
        waiting.end();
        if (take_output_after_wait()) return true;
        if (waiting.stop_for_signal()) return false;
    }
}

void unlock_output() {
    if (output_lock.exchange(open_lock, std::memory_order_release) == waited_for)
        syscall(SYS_futex, reinterpret_cast<int*>(&output_lock), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

// What is left to write of a line or a report, as `writev` takes it.
// Empty pieces are kept: the system skips them.
class Pieces {
public:
    void add(std::string_view text) {
        list_[count_++] = {const_cast<char*>(text.data()), text.size()};
        left_ += text.size();
    }
    void add(std::span<const std::string_view> texts) {
        // Counted in locals: stores through `list_` could otherwise alias them.
        std::size_t count = std::min(texts.size(), max_pieces);
        std::size_t left = left_;
        iovec* slot = list_.data() + count_;
        for (std::size_t k = 0; k < count; ++k) {
            slot[k] = {const_cast<char*>(texts[k].data()), texts[k].size()};
            left += texts[k].size();
        }
        count_ += count;
        left_ = left;
    }
    std::size_t left() const { return left_; }

    // One write of what is left to `fd`: the plain call for one piece.
    ssize_t write_to(int fd) const {
        const iovec& first = list_[first_];
        if (count_ - first_ == 1) return sys().write(fd, first.iov_base, first.iov_len);
        return sys().writev(fd, &first, static_cast<int>(count_ - first_));
    }

    // Drops the first `written` bytes.
    void advance(std::size_t written) {
        left_ -= written;
        if (left_ == 0) return;  // the usual case: all of it in one call
        while (written >= list_[first_].iov_len) written -= list_[first_++].iov_len;
        list_[first_].iov_base = static_cast<char*>(list_[first_].iov_base) + written;
        list_[first_].iov_len -= written;
    }
    void drop() { left_ = 0; }

private:
    // Room for a report's prefix, its pieces and its source place.
    std::array<iovec, max_pieces + 7> list_;
    std::size_t first_ = 0;
    std::size_t count_ = 0;
    std::size_t left_ = 0;
};

enum class Step { wrote, retry, interrupted, failed };

// One write of the rest of the line, or a wait for the descriptor.
Step write_some(Pieces& rest, int& error) {
    ssize_t written = rest.write_to(STDOUT_FILENO);
    if (written > 0) {
        rest.advance(static_cast<std::size_t>(written));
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
        rest.drop();
        return Step::wrote;
    }
    return Step::failed;
}

// Writes under the lock, and gives it back before the interpreter is taken
// back (see lock_output).  An interruption before the first byte hands the
// decision to the caller; after it, the line is finished first.
template <class W>
Step write_and_unlock(Pieces& rest, W& waiting, int& error) {
    const std::size_t size = rest.left();
    waiting.begin();
    Step step = Step::wrote;
    while (rest.left() > 0) {
        step = write_some(rest, error);
        if (step == Step::failed) break;
        if (step == Step::interrupted && rest.left() == size) break;
        step = Step::wrote;
    }
    unlock_output();
    waiting.end();
    return step;
}

// Templated on the kind of waiting so that the reader's, which does
// nothing, costs nothing.
template <class W>
Written write_line(std::span<const std::string_view> pieces, W& waiting) {
    Pieces line;
    line.add(pieces);
    for (;;) {
        if (!lock_output(waiting)) return {Outcome::interrupted, EINTR};
        int error = 0;
        Step step = write_and_unlock(line, waiting, error);
        if (step == Step::failed) return {Outcome::failed, error};
        if (step != Step::interrupted) return {};
        // Signal handlers run without the lock: one may print too.
        if (waiting.stop_for_signal()) return {Outcome::interrupted, EINTR};
    }
}

}  // namespace

Written write_stdout_line(std::span<const std::string_view> pieces, Waiting& waiting) {
    return write_line(pieces, waiting);
}

Written write_stdout_line(std::span<const std::string_view> pieces, PlainWaiting& waiting) {
    return write_line(pieces, waiting);
}

void report_to_stderr(std::initializer_list<std::string_view> pieces, const SourcePlace* place) noexcept {
    Pieces report;
    report.add("halvex_rs: ");
    report.add(std::span(pieces));
    char line[24];
    if (place) {
        char* line_end = std::to_chars(line, line + sizeof line, place->line).ptr;
        report.add(" (at ");
        report.add(place->file);
        report.add(":");
        report.add(std::string_view(line, static_cast<std::size_t>(line_end - line)));
        report.add(")");
    }
    report.add("\n");
    while (report.left() > 0) {
        ssize_t written = report.write_to(STDERR_FILENO);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;  // nowhere left to report to
        report.advance(static_cast<std::size_t>(written));
    }
}

}  // namespace halvex::io
