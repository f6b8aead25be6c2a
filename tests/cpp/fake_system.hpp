// Scripted stand-ins for the system calls behind io::sys(), shared by the
// unit tests of the I/O layer and the client's state.
//
// While a `FakeSystemScope` lives, every entry of the table is a fake, so no
// test can touch a real descriptor by mistake.  Each fake call, and each
// begin/end/stop of a `ScriptedWaiting`, is written to one log, so a test can
// state the exact sequence of calls it expects.  A call answers with the next
// step scripted for it, or with its usual success when none is left.
#pragma once

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "io/syscalls.hpp"
#include "io/waiting.hpp"

namespace halvex::test {

// One scripted answer: `result`, or -1 with errno set to `error`.
struct Step {
    long result = 0;
    int error = 0;
};

inline Step returns(long result) { return {result, 0}; }
inline Step fails(int error) { return {-1, error}; }
// send and write: take at most `count` of the bytes offered.
inline Step takes(std::size_t count) { return {static_cast<long>(count), 0}; }
// getsockopt(SO_ERROR): the connection attempt ended with `code`.
inline Step connect_ended(int code) { return {code, 0}; }

// One scripted answer of read: bytes, an error, or (both empty) the end.
struct ReadStep {
    std::string data;
    int error = 0;
};

inline ReadStep chunk(std::string data) { return {std::move(data), 0}; }
inline ReadStep read_fails(int error) { return {{}, error}; }

// The descriptors the fakes hand out unless a script says otherwise.
inline constexpr int fake_socket_fd = 40;
inline constexpr int fake_duplicate_fd = 41;

class FakeSystem {
public:
    static FakeSystem& get() {
        static FakeSystem instance;
        return instance;
    }

    void reset() {
        std::lock_guard lock(mutex_);
        log_.clear();
        scripts_.clear();
        reads_.clear();
        received_.clear();
        calls_ = 0;
    }

    void script(const std::string& call, std::vector<Step> steps) {
        std::lock_guard lock(mutex_);
        auto& queue = scripts_[call];
        queue.insert(queue.end(), steps.begin(), steps.end());
    }

    void script_reads(std::vector<ReadStep> steps) {
        std::lock_guard lock(mutex_);
        reads_.insert(reads_.end(), steps.begin(), steps.end());
    }

    std::vector<std::string> log() const {
        std::lock_guard lock(mutex_);
        return log_;
    }

    void clear_log() {
        std::lock_guard lock(mutex_);
        log_.clear();
    }

    // The bytes sends and writes took, by descriptor.
    std::string received(int fd) const {
        std::lock_guard lock(mutex_);
        auto found = received_.find(fd);
        return found == received_.end() ? std::string() : found->second;
    }

    // Waits until `entry` is in the log; false after the time-out.
    bool wait_for(const std::string& entry, std::chrono::seconds limit = std::chrono::seconds(20)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] {
            for (const std::string& logged : log_)
                if (logged == entry) return true;
            return false;
        });
    }

    void note(std::string entry) {
        {
            std::lock_guard lock(mutex_);
            log_.push_back(std::move(entry));
        }
        changed_.notify_all();
    }

    // Logs `entry` and answers with the next step for `call`.
    Step call(std::string entry, const std::string& call, Step usual) {
        Step step = usual;
        {
            std::lock_guard lock(mutex_);
            log_.push_back(std::move(entry));
            if (!within_call_bound()) return fails(ENOTRECOVERABLE);
            auto& queue = scripts_[call];
            if (!queue.empty()) {
                step = queue.front();
                queue.pop_front();
            }
        }
        changed_.notify_all();
        return step;
    }

    // A send or write: logs it, keeps the bytes taken, returns their count
    // (or -1 with errno set).
    long transfer(std::string entry, const std::string& call, int fd, const void* data, std::size_t size) {
        Step step = this->call(std::move(entry), call, takes(size));
        if (step.error != 0) {
            errno = step.error;
            return -1;
        }
        std::size_t taken = static_cast<std::size_t>(step.result) < size ? static_cast<std::size_t>(step.result) : size;
        std::lock_guard lock(mutex_);
        received_[fd].append(static_cast<const char*>(data), taken);
        return static_cast<long>(taken);
    }

    ReadStep read(std::string entry, std::size_t size) {
        ReadStep step;
        {
            std::lock_guard lock(mutex_);
            log_.push_back(std::move(entry));
            if (!within_call_bound()) return read_fails(ENOTRECOVERABLE);
            if (!reads_.empty()) {
                ReadStep& next = reads_.front();
                if (next.data.size() > size) {  // hand out what fits, keep the rest
                    step.data = next.data.substr(0, size);
                    next.data.erase(0, size);
                } else {
                    step = std::move(next);
                    reads_.pop_front();
                }
            }
        }
        changed_.notify_all();
        return step;
    }

private:
    FakeSystem() = default;

    // A fault that retries for ever must fail the test, not hang it.
    bool within_call_bound() {
        constexpr std::size_t most_calls = 200'000;
        if (++calls_ <= most_calls) return true;
        if (calls_ == most_calls + 1) ADD_FAILURE() << "more than " << most_calls << " system calls: a retry loop?";
        return false;
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> log_;
    std::map<std::string, std::deque<Step>> scripts_;
    std::deque<ReadStep> reads_;
    std::map<int, std::string> received_;
    std::size_t calls_ = 0;
};

// ---------------------------------------------------------------------------
// Names for the log.

inline std::string family_name(int family) {
    if (family == AF_INET) return "inet";
    if (family == AF_INET6) return "inet6";
    return std::to_string(family);
}

inline std::string socket_type_name(int type) {
    if (type == (SOCK_STREAM | SOCK_CLOEXEC)) return "stream|cloexec";
    if (type == SOCK_STREAM) return "stream";
    return std::to_string(type);
}

inline std::string send_flag_names(int flags) {
    std::string names;
    auto name = [&](int bit, const char* text) {
        if ((flags & bit) == 0) return;
        if (!names.empty()) names += '|';
        names += text;
        flags &= ~bit;
    };
    name(MSG_DONTWAIT, "DONTWAIT");
    name(MSG_NOSIGNAL, "NOSIGNAL");
    if (flags != 0) names += (names.empty() ? "" : "|") + std::to_string(flags);
    return names.empty() ? "0" : names;
}

inline std::string option_name(int level, int name) {
    if (level == SOL_SOCKET && name == SO_RCVTIMEO) return "SO_RCVTIMEO";
    if (level == SOL_SOCKET && name == SO_SNDTIMEO) return "SO_SNDTIMEO";
    if (level == SOL_SOCKET && name == SO_ERROR) return "SO_ERROR";
    if (level == IPPROTO_TCP && name == TCP_NODELAY) return "TCP_NODELAY";
    return std::to_string(level) + "/" + std::to_string(name);
}

inline std::string option_value(const void* value, socklen_t length) {
    if (length == sizeof(timeval)) {
        const auto* time = static_cast<const timeval*>(value);
        return std::to_string(time->tv_sec) + "s" + std::to_string(time->tv_usec) + "us";
    }
    if (length == sizeof(int)) return std::to_string(*static_cast<const int*>(value));
    return "(" + std::to_string(length) + " bytes)";
}

inline std::string poll_events_name(short events) {
    if (events == POLLOUT) return "POLLOUT";
    if (events == POLLIN) return "POLLIN";
    return std::to_string(events);
}

// ---------------------------------------------------------------------------
// The fakes.

template <class Result>
Result answer(Step step) {
    if (step.error != 0) errno = step.error;
    return static_cast<Result>(step.result);
}

inline int fake_socket(int family, int type, int) {
    return answer<int>(FakeSystem::get().call("socket " + family_name(family) + " " + socket_type_name(type), "socket",
                                              returns(fake_socket_fd)));
}

inline int fake_connect(int fd, const sockaddr*, socklen_t) {
    return answer<int>(FakeSystem::get().call("connect " + std::to_string(fd), "connect", returns(0)));
}

inline int fake_setsockopt(int fd, int level, int name, const void* value, socklen_t length) {
    std::string entry =
        "setsockopt " + std::to_string(fd) + " " + option_name(level, name) + " " + option_value(value, length);
    return answer<int>(FakeSystem::get().call(entry, "setsockopt", returns(0)));
}

inline int fake_getsockopt(int fd, int level, int name, void* value, socklen_t* length) {
    Step step = FakeSystem::get().call("getsockopt " + std::to_string(fd) + " " + option_name(level, name),
                                       "getsockopt", connect_ended(0));
    if (step.error != 0) return answer<int>(step);
    if (*length >= sizeof(int)) {
        *static_cast<int*>(value) = static_cast<int>(step.result);
        *length = sizeof(int);
    }
    return 0;
}

inline int fake_duplicate_above(int fd, int lowest) {
    return answer<int>(FakeSystem::get().call("duplicate " + std::to_string(fd) + " >=" + std::to_string(lowest),
                                              "duplicate", returns(fake_duplicate_fd)));
}

inline ssize_t fake_send(int fd, const void* data, std::size_t size, int flags) {
    std::string entry = "send " + std::to_string(fd) + " " + std::to_string(size) + " " + send_flag_names(flags);
    return FakeSystem::get().transfer(entry, "send", fd, data, size);
}

inline ssize_t fake_write(int fd, const void* data, std::size_t size) {
    std::string entry = "write " + std::to_string(fd) + " " + std::to_string(size);
    return FakeSystem::get().transfer(entry, "write", fd, data, size);
}

// Logged and scripted as one write of the pieces put together: to the
// tests, a line or report in pieces is one write all the same.
inline ssize_t fake_writev(int fd, const iovec* pieces, int count) {
    std::string data;
    for (int k = 0; k < count; ++k) data.append(static_cast<const char*>(pieces[k].iov_base), pieces[k].iov_len);
    return fake_write(fd, data.data(), data.size());
}

inline ssize_t fake_read(int fd, void* data, std::size_t size) {
    ReadStep step = FakeSystem::get().read("read " + std::to_string(fd), size);
    if (step.error != 0) {
        errno = step.error;
        return -1;
    }
    step.data.copy(static_cast<char*>(data), step.data.size());
    return static_cast<ssize_t>(step.data.size());
}

inline int fake_poll(pollfd* fds, nfds_t count, int) {
    std::string entry = "poll";
    for (nfds_t i = 0; i < count; ++i) entry += " " + std::to_string(fds[i].fd) + " " + poll_events_name(fds[i].events);
    Step step = FakeSystem::get().call(entry, "poll", returns(1));
    if (step.error != 0) return answer<int>(step);
    for (nfds_t i = 0; i < count; ++i) fds[i].revents = fds[i].events;
    return static_cast<int>(step.result);
}

inline int fake_shutdown(int fd, int how) {
    std::string direction = how == SHUT_WR ? "SHUT_WR" : how == SHUT_RD ? "SHUT_RD" : "SHUT_RDWR";
    return answer<int>(
        FakeSystem::get().call("shutdown " + std::to_string(fd) + " " + direction, "shutdown", returns(0)));
}

inline int fake_close(int fd) {
    return answer<int>(FakeSystem::get().call("close " + std::to_string(fd), "close", returns(0)));
}

inline constexpr io::Syscalls fake_syscalls{
    .socket = fake_socket,
    .connect = fake_connect,
    .setsockopt = fake_setsockopt,
    .getsockopt = fake_getsockopt,
    .duplicate_above = fake_duplicate_above,
    .send = fake_send,
    .read = fake_read,
    .write = fake_write,
    .writev = fake_writev,
    .poll = fake_poll,
    .shutdown = fake_shutdown,
    .close = fake_close,
};

// Puts the fakes in the table for its lifetime, then the previous table back.
class FakeSystemScope {
public:
    FakeSystemScope() : saved_(io::sys()) {
        FakeSystem::get().reset();
        io::sys() = fake_syscalls;
    }
    ~FakeSystemScope() { io::sys() = saved_; }
    FakeSystemScope(const FakeSystemScope&) = delete;
    FakeSystemScope& operator=(const FakeSystemScope&) = delete;

    FakeSystem& fake() { return FakeSystem::get(); }

private:
    io::Syscalls saved_;
};

// A `Waiting` that logs each call, checks that begin and end pair up and
// that signals are looked at outside a wait, and answers stop_for_signal
// from its script (then false).
class ScriptedWaiting final : public io::Waiting {
public:
    explicit ScriptedWaiting(std::vector<bool> stops = {}) : stops_(stops.begin(), stops.end()) {}
    ~ScriptedWaiting() { EXPECT_FALSE(inside_) << "a wait was begun and never ended"; }

    void begin() override {
        FakeSystem::get().note("begin");
        EXPECT_FALSE(inside_) << "begin inside a wait";
        inside_ = true;
    }

    void end() override {
        FakeSystem::get().note("end");
        EXPECT_TRUE(inside_) << "end without begin";
        inside_ = false;
    }

    bool stop_for_signal() override {
        FakeSystem::get().note("stop?");
        EXPECT_FALSE(inside_) << "signals looked at inside a wait";
        if (stops_.empty()) return false;
        bool stop = stops_.front();
        stops_.pop_front();
        return stop;
    }

private:
    std::deque<bool> stops_;
    bool inside_ = false;
};

}  // namespace halvex::test
