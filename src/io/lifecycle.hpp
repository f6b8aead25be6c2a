// The library's process-wide state, owned here and nowhere else: every
// socket it holds (a connection being opened, a client's connection, a
// reader's handle), the readers still running, the one fork handler and the
// exit.
//
// A connection belongs to the process that opened it.  A forked child closes
// every socket it inherited at once (its own copies only: nothing the parent
// uses is shut down), so no other process ever holds a library connection
// and letting go of one may always half-close it.  Sockets are created and
// closed with the registry locked, and a fork waits for that lock, so a
// child never inherits a socket the registry does not know.
#pragma once

#include <chrono>
#include <cstddef>

#include "io/error.hpp"
#include "io/process.hpp"
#include "io/waiting.hpp"

namespace halvex::io {

// Registers the fork handler.  Once per process, from the module's
// initialisation; later calls do nothing.
void start_lifecycle();

// Connections being opened.  `Opener` names whoever opens them (a client),
// so that it can cancel its own.
using Opener = const void*;

// A new TCP socket for a connection `opener` begins, above the standard
// descriptors and close-on-exec; -1 with `error` set on failure.
int new_attempt_socket(int family, Opener opener, IoError& error);

// Whether the attempt on `socket` was cancelled.
bool attempt_cancelled(int socket);

// How an attempt ended: a connection of this process, or nothing (the
// socket is then closed).  A cancelled attempt never becomes a connection.
struct AttemptEnd {
    Connection connection;
    bool cancelled = false;
};
AttemptEnd end_attempt(int socket, bool connected);

// Cancels every attempt of `opener` still under way: a connect blocked on
// one returns at once (Linux ends it when the socket is shut down in both
// directions).  Returns how many it cancelled.
std::size_t cancel_attempts(Opener opener);

// A second handle on `connection`'s socket for its reader; -1 with `error`
// set on failure.  The exit waits for it until `reader_done`.
int new_reader_handle(const Connection& connection, IoError& error);

// The reader is done with its handle: it is closed.
void reader_done(int socket);

// Ends the sending direction, so that the peer sees the end of the stream
// at once and a send blocked on it fails; the reader still reads.  Nothing
// for a connection of another process.
void half_close(const Connection& connection);

// Half-closes, then closes this process's handle.  Nothing for a connection
// of another process: its number may name something else here.
void let_go(const Connection& connection);

// The exit, in two steps.  `begin_exit` marks it (once), on the thread
// that runs it: threads coming back from a wait from then on must not take the
// interpreter back (see the binding's interpreter.hpp).  `finish_exit`
// comes after everything the interpreter runs at exit: it lets go of every
// connection still open and gives the readers `reply_bound` in all to print
// what their servers still send until they close.
void begin_exit();
void finish_exit() noexcept;

// A server answers what it still owes and closes within a few round trips,
// milliseconds on a network and well under a second across continents; a
// second also stays short to a person who waits for a script to end.
inline constexpr std::chrono::milliseconds reply_bound{1000};

// True on the thread that runs the exit, once it has begun.
bool on_exit_thread();

// A thread coming back from a wait counts itself in while it takes the
// interpreter back; false (not counted) when the exit began on another
// thread: it must not take it.
bool enter_after_wait();
void entered_after_wait();
// Whether threads are between `enter_after_wait` and `entered_after_wait`.
bool threads_entering_after_wait();

// The two halves of `finish_exit`, for tests.
void let_go_of_every_connection();
bool wait_for_readers(std::chrono::milliseconds limit, Waiting& waiting);

// The fork handlers, run by the system around each fork (and by tests).
void before_fork();
void after_fork_in_parent();
void after_fork_in_child();

}  // namespace halvex::io
