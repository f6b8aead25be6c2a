#include "io/lifecycle.hpp"

#include <pthread.h>
#include <sys/socket.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <new>
#include <vector>

#include "io/output.hpp"
#include "io/syscalls.hpp"

namespace halvex::io {

std::atomic<std::uint64_t> detail::process_number{0};
pthread_t detail::forking_thread{};

namespace {

enum class Role { attempt, stream, reader };

struct Held {
    int socket;
    Role role;
    Opener opener;  // an attempt's
    bool cancelled;
};

// The registry.  A plain pthread mutex: the child re-initialises it.
pthread_mutex_t registry_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t reader_ended = PTHREAD_COND_INITIALIZER;
// Never destroyed: detached readers may still end while the process runs
// its static destructors at exit.
std::vector<Held>& held = *new std::vector<Held>;

class RegistryLocked {
public:
    RegistryLocked() { pthread_mutex_lock(&registry_lock); }
    ~RegistryLocked() { pthread_mutex_unlock(&registry_lock); }
    RegistryLocked(const RegistryLocked&) = delete;
    RegistryLocked& operator=(const RegistryLocked&) = delete;
};

Held* find(int socket, Role role) {
    auto found = std::find_if(held.begin(), held.end(),
                              [&](const Held& entry) { return entry.socket == socket && entry.role == role; });
    return found == held.end() ? nullptr : &*found;
}

// Closes a socket and forgets it, in one step under the lock: a fork sees
// it either open and known or closed.  A socket it does not know is not
// this process's (a forked child closed its copy): its number is left alone.
void close_held(int socket, Role role) {
    if (std::erase_if(held, [&](const Held& entry) { return entry.socket == socket && entry.role == role; }) == 0)
        return;
    sys().close(socket);
    if (role == Role::reader) pthread_cond_broadcast(&reader_ended);
}

// The lowest descriptor the library's sockets may have: with 0, 1 or 2
// closed, a socket there would receive what the process prints.
constexpr int lowest_socket_descriptor = 3;

// `socket` moved above the standard descriptors, or -1 (then closed).
int above_standard_descriptors(int socket, IoError& error) {
    if (socket >= lowest_socket_descriptor) return socket;
    int moved = sys().duplicate_above(socket, lowest_socket_descriptor);
    if (moved < 0) error = IoError{errno};
    sys().close(socket);
    return moved;
}

// Records a socket just made; closes it when there is no memory for that.
int note(int socket, Held entry, IoError& error) {
    if (socket < 0) return socket;
    try {
        entry.socket = socket;
        held.push_back(entry);
        return socket;
    } catch (const std::bad_alloc&) {
        sys().close(socket);
        error = IoError{ENOMEM};
        return -1;
    }
}

}  // namespace

int new_attempt_socket(int family, Opener opener, IoError& error) {
    RegistryLocked locked;
    int socket = sys().socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket < 0) {
        error = IoError{errno};
        return -1;
    }
    return note(above_standard_descriptors(socket, error), {-1, Role::attempt, opener, false}, error);
}

bool attempt_cancelled(int socket) {
    RegistryLocked locked;
    const Held* attempt = find(socket, Role::attempt);
    return !attempt || attempt->cancelled;
}

AttemptEnd end_attempt(int socket, bool connected) {
    RegistryLocked locked;
    Held* attempt = find(socket, Role::attempt);
    if (!attempt) return {{}, true};  // not this process's: nothing to close
    bool cancelled = attempt->cancelled;
    if (connected && !cancelled) {
        attempt->role = Role::stream;
        return {{socket, this_process()}, false};
    }
    close_held(socket, Role::attempt);
    return {{}, cancelled};
}

std::size_t cancel_attempts(Opener opener) {
    RegistryLocked locked;
    std::size_t cancelled = 0;
    for (Held& entry : held) {
        if (entry.role != Role::attempt || entry.opener != opener || entry.cancelled) continue;
        entry.cancelled = true;
        sys().shutdown(entry.socket, SHUT_RDWR);
        ++cancelled;
    }
    return cancelled;
}

int new_reader_handle(const Connection& connection, IoError& error) {
    RegistryLocked locked;
    int handle = sys().duplicate_above(connection.socket, lowest_socket_descriptor);
    if (handle < 0) error = IoError{errno};
    return note(handle, {-1, Role::reader, nullptr, false}, error);
}

void reader_done(int socket) {
    RegistryLocked locked;
    close_held(socket, Role::reader);
}

void half_close(const Connection& connection) {
    if (!connection.ours()) return;
    RegistryLocked locked;
    if (find(connection.socket, Role::stream)) sys().shutdown(connection.socket, SHUT_WR);
}

void let_go(const Connection& connection) {
    if (!connection.ours()) return;
    RegistryLocked locked;
    if (!find(connection.socket, Role::stream)) return;
    sys().shutdown(connection.socket, SHUT_WR);
    close_held(connection.socket, Role::stream);
}

// The exit.

namespace {

std::atomic<bool> exiting{false};
// The thread that runs the exit.  Written once, before `exiting` is set.
pthread_t exit_thread{};
// Threads that passed their look at `exiting` and take the interpreter back.
std::atomic<int> entering_after_wait{0};

timespec deadline_after(std::chrono::milliseconds limit) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);  // the clock pthread_cond_timedwait uses by default
    auto nanoseconds = std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec) + limit;
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(nanoseconds);
    return {static_cast<time_t>(seconds.count()), static_cast<long>((nanoseconds - seconds).count())};
}

bool readers_running() {
    return std::any_of(held.begin(), held.end(), [](const Held& entry) { return entry.role == Role::reader; });
}

}  // namespace

void begin_exit() {
    // Once: threads that saw the mark read `exit_thread` from then on.
    if (exiting.load()) return;
    exit_thread = pthread_self();
    exiting.store(true);
}

bool on_exit_thread() { return exiting.load() && pthread_equal(exit_thread, pthread_self()); }

bool enter_after_wait() {
    entering_after_wait.fetch_add(1);
    if (!exiting.load() || pthread_equal(exit_thread, pthread_self())) return true;
    entering_after_wait.fetch_sub(1);
    return false;
}

void entered_after_wait() { entering_after_wait.fetch_sub(1); }

bool threads_entering_after_wait() { return entering_after_wait.load() > 0; }

void let_go_of_every_connection() {
    RegistryLocked locked;
    // A reader's handle is its connection's socket: shutting it down ends the
    // client's side whether or not the client still holds its own handle.
    for (const Held& entry : held)
        if (entry.role == Role::reader) sys().shutdown(entry.socket, SHUT_WR);
}

bool wait_for_readers(std::chrono::milliseconds limit, Waiting& waiting) {
    timespec deadline = deadline_after(limit);
    waiting.begin();
    bool all_ended;
    {
        RegistryLocked locked;
        int result = 0;
        while (readers_running() && result != ETIMEDOUT)
            result = pthread_cond_timedwait(&reader_ended, &registry_lock, &deadline);
        all_ended = !readers_running();
    }
    waiting.end();
    return all_ended;
}

void finish_exit() noexcept {
    // Marked again for a process whose exit functions never ran (a program
    // may clear them): a thread whose wait the letting go ends is parked
    // rather than let back into a finalized interpreter.
    begin_exit();
    let_go_of_every_connection();
    PlainWaiting waiting;
    wait_for_readers(reply_bound, waiting);
}

// Forks.

void before_fork() { pthread_mutex_lock(&registry_lock); }

void after_fork_in_parent() { pthread_mutex_unlock(&registry_lock); }

void after_fork_in_child() {
    // The parent's connections are the parent's: this process's copies go
    // at once, so that nothing here can send on them, keep them open or
    // wait for their readers.  Closing only drops this copy.
    for (const Held& entry : held) sys().close(entry.socket);
    held.clear();
    registry_lock = PTHREAD_MUTEX_INITIALIZER;
    reader_ended = PTHREAD_COND_INITIALIZER;
    detail::forking_thread = pthread_self();
    detail::process_number.fetch_add(1, std::memory_order_relaxed);
    // Only the forking thread runs here: nobody else holds standard output
    // or comes back from a wait, and this process's exit has not begun.
    reopen_output_after_fork();
    entering_after_wait.store(0);
    exiting.store(false);
}

void start_lifecycle() {
    static const bool registered = pthread_atfork(before_fork, after_fork_in_parent, after_fork_in_child) == 0;
    (void)registered;
}

}  // namespace halvex::io
