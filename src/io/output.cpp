#include "io/output.hpp"

#include <poll.h>
#include <pthread.h>
#include <sys/uio.h>
#include <unistd.h>
#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <ctime>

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
template <class W>
bool lock_output(W& waiting) {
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

void unlock_output() { pthread_mutex_unlock(&output_lock); }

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

// Writes under the lock.  An interruption before the first byte hands the
// decision to the caller; after it, the line is finished first.
template <class W>
Step write_locked(Pieces& rest, W& waiting, int& error) {
    const std::size_t size = rest.left();
    waiting.begin();
    Step step = Step::wrote;
    while (rest.left() > 0) {
        step = write_some(rest, error);
        if (step == Step::failed) break;
        if (step == Step::interrupted && rest.left() == size) break;
        step = Step::wrote;
    }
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
        Step step = write_locked(line, waiting, error);
        unlock_output();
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
