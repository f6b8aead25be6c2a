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
#include <cstdint>
#include <ctime>
#include <type_traits>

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

// Where standard output stands, as far as the library knows: at the end of
// a line (`whole_line`), in a line that a writer left unfinished when a
// signal handler raised (`cut_line`), or in the line of the writer whose
// ticket it holds, which gave the lock back to run signal handlers and
// comes back to finish it.  Set under the lock, except that the writer
// holding it may turn its ticket into `cut_line` without the lock.
constexpr std::uint64_t whole_line = 0, cut_line = ~std::uint64_t{0};
std::atomic<std::uint64_t> line_state{whole_line};
pthread_t line_holder{};           // the thread of the ticket held
std::uint64_t next_ticket = 1;     // under the lock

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

    // Puts a line feed before everything (only before the first write).
    void start_on_new_line() {
        list_[0] = {const_cast<char*>(line_feed.data()), line_feed.size()};
        first_ = 0;
        left_ += line_feed.size();
    }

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
    static constexpr std::string_view line_feed = "\n";
    // Room for a leading line feed (slot 0, unused unless asked for), a
    // report's prefix, its pieces and its source place.
    std::array<iovec, max_pieces + 8> list_;
    std::size_t first_ = 1;
    std::size_t count_ = 1;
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

// A writer that waits in place (the reader) never looks for signals.
template <class W>
constexpr bool looks_for_signals = !std::is_same_v<W, PlainWaiting>;

enum class Turn { write, wait, drop };

// Under the lock, before writing.  A line that starts after a cut one starts
// with a line feed.  While a writer runs signal handlers in the middle of
// its line, other threads wait for it to finish, and a line printed by one
// of its handlers ends the held line (its writer then drops the rest).
Turn take_turn(Pieces& line, std::uint64_t ticket) {
    std::uint64_t state = line_state.load(std::memory_order_relaxed);
    if (state == whole_line) return ticket == 0 ? Turn::write : Turn::drop;
    if (state == ticket) {
        line_state.store(whole_line, std::memory_order_relaxed);
        return Turn::write;
    }
    if (state != cut_line && !pthread_equal(line_holder, pthread_self())) return Turn::wait;
    if (ticket != 0) return Turn::drop;
    line.start_on_new_line();
    line_state.store(whole_line, std::memory_order_relaxed);
    return Turn::write;
}

// Holds the line that is partly out while its writer runs signal handlers.
void hold_line(std::uint64_t& ticket) {
    if (ticket == 0) ticket = next_ticket++;
    line_holder = pthread_self();
    line_state.store(ticket, std::memory_order_relaxed);
}

// The writer gives its held line up: the next line starts anew.
void give_up_line(std::uint64_t ticket) {
    line_state.compare_exchange_strong(ticket, cut_line, std::memory_order_relaxed);
}

// How long a writer waits for another's held line before it looks again.
constexpr long held_line_slice_ns = 1'000'000;

// Writes under the lock, and gives it back before the interpreter is taken
// back (see lock_output).  A writer that looks for signals stops at an
// interruption or a partial write (a blocked write that a signal
// interrupts after some bytes returns their count, not EINTR), holding its
// line when part of it is out.
template <class W>
Step write_and_unlock(Pieces& rest, std::size_t size, std::uint64_t& ticket, W& waiting, int& error) {
    waiting.begin();
    Step step = Step::wrote;
    while (rest.left() > 0) {
        step = write_some(rest, error);
        if (step == Step::failed) break;
        if constexpr (looks_for_signals<W>) {
            if (step == Step::interrupted || (step == Step::wrote && rest.left() > 0)) {
                step = Step::interrupted;
                break;
            }
        }
        step = Step::wrote;
    }
    if (step == Step::interrupted && rest.left() < size) hold_line(ticket);
    unlock_output();
    waiting.end();
    return step;
}

Written given_up(std::uint64_t ticket) {
    if (ticket != 0) give_up_line(ticket);
    return {Outcome::interrupted, EINTR};
}

// Templated on the kind of waiting so that the reader's, which does
// nothing, costs nothing.
template <class W>
Written write_line(std::span<const std::string_view> pieces, W& waiting) {
    Pieces line;
    line.add(pieces);
    const std::size_t size = line.left();
    std::uint64_t ticket = 0;  // set once part of the line is out
    for (;;) {
        if (!lock_output(waiting)) return given_up(ticket);
        Turn turn = take_turn(line, ticket);
        if (turn != Turn::write) {
            unlock_output();
            if (turn == Turn::drop) return {};
            waiting.begin();
            timespec slice{0, held_line_slice_ns};
            nanosleep(&slice, nullptr);
            waiting.end();
            if (waiting.stop_for_signal()) return given_up(ticket);
            continue;
        }
        int error = 0;
        Step step = write_and_unlock(line, size, ticket, waiting, error);
        if (step == Step::failed) return {Outcome::failed, error};
        if (step != Step::interrupted) return {};
        // Signal handlers run without the lock: one may print too.
        if (waiting.stop_for_signal()) return given_up(ticket);
    }
}

}  // namespace

void reopen_output_after_fork() {
    output_lock.store(open_lock, std::memory_order_relaxed);
    // A line held by a thread that does not run here is never finished.
    std::uint64_t state = line_state.load(std::memory_order_relaxed);
    if (state != whole_line && state != cut_line && !pthread_equal(line_holder, pthread_self()))
        line_state.store(cut_line, std::memory_order_relaxed);
}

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
