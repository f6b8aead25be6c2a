"""What both kinds of session share: the worker process, the matching of its
output and answers, and the checks made before anything crosses."""

from __future__ import annotations

import json
import operator
import os
import queue
import signal
import subprocess
import sys
import threading
import weakref
from collections import deque
from collections.abc import Callable, Iterable
from concurrent.futures import Future
from typing import Any, TypeVar

import halvex_rs

from . import _wire
from ._errors import ConnectionClosed

Command = halvex_rs.commands.Command
HalvexClient = halvex_rs.client.HalvexClient

_T = TypeVar("_T")

CLOSE_TIMEOUT = 5.0  # seconds that close() waits for the worker before killing it
SESSION_CLOSED = "the session was closed"
NO_MORE_EVENTS = "the server closed the connection: no more events will come"


def _library_fatal_error() -> type[BaseException]:
    """The library's fatal-error class.  No module holds it; the library
    creates it with the module, directly under BaseException."""
    return next(kind for kind in BaseException.__subclasses__()
                if kind.__name__ == "FatalError" and kind.__module__ == "builtins")


FATAL_ERROR = _library_fatal_error()

# Never connected: it gives the library's own TypeError for a wrong argument.
_PROBE: Any = HalvexClient("127.0.0.1", None, None, None, None)


def client_arguments(server: str, control_port: int | None, transport_channel_port: int | None,
                     username: str | None, password: str | None) -> list[Any]:
    """The client's five arguments as plain values, ready to cross.  The
    library checks them here, raising what its constructor raises."""
    HalvexClient(server, control_port, transport_channel_port, username, password)
    return [str.__str__(server), *(None if port is None else operator.index(port)
                                   for port in (control_port, transport_channel_port)),
            *(None if text is None else str.__str__(text) for text in (username, password))]


def command_text(command: Command) -> str:
    if not isinstance(command, Command):
        _PROBE.send_command(command)  # raises the library's TypeError
    return str(command)


def raw_text(message: str) -> str:
    if not isinstance(message, str):
        _PROBE.send_raw_command(message)  # raises the library's TypeError
    return message


def any_text(item: Command | str) -> str:
    return item if isinstance(item, str) else command_text(item)


def seconds(timeout: float) -> float:
    """A time-out as a float; a negative one is no wait at all."""
    return max(float(timeout), 0.0)


# --------------------------------------------------------------------------
# The worker process
# --------------------------------------------------------------------------


class WorkerProcess:
    """A session's worker: its process and the session's ends of the pipes.

    `requests` is written under `lock`, which also guards its closing."""

    def __init__(self, requests: int, output: int, answers: int, process: subprocess.Popen[bytes]) -> None:
        self.lock = threading.Lock()
        self.requests: int | None = requests
        self.output = output
        self.answers = answers
        self._reading = True  # output and answers still open
        self.process = process
        self.owner = os.getpid()
        self.forked = False  # set in a forked child, which must not use it
        self.closing = False

    @property
    def pid(self) -> int:
        return self.process.pid

    def write(self, data: bytes) -> bytes:
        """Writes a request, whole unless the pipe is non-blocking and full;
        returns what is left.  A worker that has gone takes nothing: the
        reading side then ends every pending request."""
        if self.requests is None:
            raise RuntimeError("the session is closed")
        try:
            while data:
                data = data[os.write(self.requests, data):]
        except BrokenPipeError:
            return b""
        except BlockingIOError:
            pass
        return data

    def finish(self, ask: bool = True) -> None:
        """Ends the worker: with `ask`, a close request lets it let go of
        its connection first; the end of its requests ends it in any case.
        A worker that takes no requests any more (stuck in a send to a
        server that does not read) is killed."""
        self.closing = True
        if not self.lock.acquire(timeout=CLOSE_TIMEOUT):
            self.kill()  # the write that holds the lock fails now
            self.lock.acquire()
        try:
            if self.requests is not None:
                if ask:
                    os.set_blocking(self.requests, False)  # a full pipe takes no close request
                    self.write(_wire.CLOSE + b"\n")
                self._close_requests()
        finally:
            self.lock.release()

    def let_go(self) -> None:
        """For a session dropped unclosed: the end of its requests ends the
        worker, which stops printing."""
        if not self.forked:
            with self.lock:
                self._close_requests()

    def _close_requests(self) -> None:
        if self.requests is not None:
            os.close(self.requests)
            self.requests = None

    def kill(self) -> None:
        if self.process.poll() is None:
            self.process.kill()

    def ended(self) -> str:
        """Waits for the worker (its pipes are at their end, so it is
        ending), closes the reading ends, and says why it ended."""
        self._close_reading()
        try:
            status = self.process.wait(CLOSE_TIMEOUT)
        except subprocess.TimeoutExpired:
            self.process.kill()
            status = self.process.wait()
        if self.closing:
            return SESSION_CLOSED
        how = f"killed by {signal.Signals(-status).name}" if status < 0 else f"exit status {status}"
        return f"the session's worker ended ({how})"

    def forsake(self) -> None:
        """In a forked child: closes the parent's pipes without using them
        (a lock held at the fork stays held here)."""
        self.forked = True
        self.lock = threading.Lock()
        self._close_requests()
        self._close_reading()

    def _close_reading(self) -> None:
        if self._reading:
            self._reading = False
            os.close(self.output)
            os.close(self.answers)

    def forked_error(self) -> RuntimeError:
        return RuntimeError(
            f"this session belongs to process {self.owner}, which opened it: its worker serves "
            f"that process only; open a new session in this process ({os.getpid()})")


_WORKER_COMMAND = [sys.executable, "-P", "-m", "halvex_session._worker"]
_open_workers: weakref.WeakSet[WorkerProcess] = weakref.WeakSet()


def _spawn() -> WorkerProcess:
    requests_read, requests = os.pipe()
    output, output_write = os.pipe()
    answers, answers_write = os.pipe()
    try:
        process = subprocess.Popen([*_WORKER_COMMAND, str(os.getpid()), str(answers_write)],
                                   stdin=requests_read, stdout=output_write, pass_fds=(answers_write,))
    except BaseException:
        for fd in (requests, output, answers):
            os.close(fd)
        raise
    finally:
        for fd in (requests_read, output_write, answers_write):
            os.close(fd)
    worker = WorkerProcess(requests, output, answers, process)
    _open_workers.add(worker)
    return worker


def start_worker() -> Future[WorkerProcess]:
    """Starts a worker from a thread that lasts as long as this process.

    A worker is killed when the thread that started it ends (that is how the
    kernel counts a parent for PR_SET_PDEATHSIG), so it is started on the
    process's first thread, or else on a thread kept for that."""
    future: Future[WorkerProcess] = Future()
    if threading.get_native_id() == os.getpid():
        _run_into(future, _spawn)
    else:
        _starter_jobs().put((future, _spawn))
    return future


def _run_into(future: Future[_T], work: Callable[[], _T]) -> None:
    try:
        future.set_result(work())
    except BaseException as error:
        future.set_exception(error)


_Job = tuple[Future[Any], Callable[[], Any]]
_starter: queue.SimpleQueue[_Job] | None = None  # the jobs of the starting thread, once it runs
_starter_lock = threading.Lock()


def _starter_jobs() -> queue.SimpleQueue[_Job]:
    global _starter
    with _starter_lock:
        if _starter is None:
            _starter = queue.SimpleQueue()
            threading.Thread(target=_run_jobs, args=(_starter,), name="halvex_session starter", daemon=True).start()
        return _starter


def _run_jobs(jobs: queue.SimpleQueue[_Job]) -> None:
    while True:
        _run_into(*jobs.get())


def _after_fork_in_child() -> None:
    global _starter, _starter_lock
    _starter, _starter_lock = None, threading.Lock()
    for worker in list(_open_workers):
        worker.forsake()
    _open_workers.clear()


os.register_at_fork(after_in_child=_after_fork_in_child)


class Reading:
    """Hands the worker's output and answers to the matcher, as a reading
    loop finds them ready, and ends the matcher once both have ended."""

    def __init__(self, matcher: Matcher, worker: WorkerProcess) -> None:
        self._matcher = matcher
        self._worker = worker
        self.takers = {worker.output: matcher.take_output, worker.answers: matcher.take_answers}

    def read(self, fd: int) -> bool:
        """Reads what `fd` has; False once it has ended."""
        data = os.read(fd, _READ_SIZE)
        if data:
            self.takers[fd](data)
            return True
        del self.takers[fd]
        if not self.takers:
            self._matcher.end(self._worker.ended())
        return False

    def abort(self, error: BaseException) -> None:
        """Reading failed (a fault of this package, not the worker's): the
        worker is killed and every wait ends, rather than waiting for ever."""
        self.takers.clear()
        self._worker.kill()
        self._worker.ended()
        self._matcher.end(f"the session failed to read its worker: {error!r}")


_READ_SIZE = 1 << 16


# --------------------------------------------------------------------------
# Matching
# --------------------------------------------------------------------------


class Pending:
    """A request on its way through the worker, or a wait for a reply or an
    event.  `wake` is called once, when it is complete: then `error` is set,
    or `text` (a reply or an event), or `tag` and `count` (what was sent)."""

    __slots__ = ("waker", "wake", "done", "tag", "count", "text", "error", "wants_reply", "keeps_reply",
                 "abandoned")

    def __init__(self, waker: Any, wake: Callable[[], object], *, wants_reply: bool = False,
                 keeps_reply: bool = False, tag: int | None = None) -> None:
        self.waker = waker  # what the session waits on (a lock, a future); `wake` signals it
        self.wake = wake
        self.done = False
        self.tag = tag
        self.count = 0
        self.text: str | None = None
        self.error: BaseException | None = None
        self.wants_reply = wants_reply  # a call: complete when the reply has come
        self.keeps_reply = keeps_reply  # a wait for a known tag: a later wait may still take the reply
        self.abandoned = False

    def sent_tag(self) -> int:
        assert self.tag is not None
        return self.tag

    def tags(self) -> list[int]:
        return _wire.tags_from(self.sent_tag(), self.count)

    def reply(self) -> str:
        """The reply or the event that came."""
        assert self.text is not None
        return self.text

    def timeout_error(self, timeout: float) -> TimeoutError:
        if self.tag is None:
            return TimeoutError(f"the command was not sent within {timeout} s: the worker is still sending earlier ones")
        return TimeoutError(f"no reply with COMMANDTAG={self.tag} within {timeout} s")


class Matcher:
    """Files what the worker prints and answers: replies by their tag,
    events in order, answers in the order of the requests.  Any thread may
    call it; the output and the answers are each fed by one reader."""

    def __init__(self, max_events: int, max_replies: int) -> None:
        if max_events < 1 or max_replies < 1:
            raise ValueError("max_events and max_replies must be at least 1")
        self._lock = threading.Lock()
        self._requests: deque[Pending] = deque()  # answer not read yet
        self._waits: dict[int, Pending] = {}  # by the tag whose reply they wait for
        self._replies: dict[int, str] = {}  # come, nobody waited yet; oldest first
        self._abandoned: set[int] = set()  # tags whose reply nobody will take
        self._events: deque[str] = deque()
        self._event_waits: deque[Pending] = deque()
        self._max_events = max_events
        self._max_replies = max_replies
        self._event_readers = 0  # open events() iterators: while there is one, no event is dropped
        self._output_rest = b""
        self._answers_rest = b""
        self._server_closed = False
        self._end: str | None = None
        self.dropped_events = 0
        self.dropped_replies = 0

    # The session's side ----------------------------------------------------

    def submit(self, pending: Pending) -> None:
        """Files a request about to be written (in the order of writing)."""
        with self._lock:
            self._check_running()
            self._requests.append(pending)

    def wait_reply(self, pending: Pending) -> bool:
        """Takes the reply to `pending.tag` if it has come (True), or files
        the wait; ConnectionClosed if it cannot come any more."""
        assert pending.tag is not None
        with self._lock:
            text = self._replies.pop(pending.tag, None)
            if text is not None:
                pending.text, pending.done = text, True
                return True
            self._check_running()
            if self._server_closed:
                raise ConnectionClosed(_closed_before(pending.tag))
            if pending.tag in self._waits:
                raise RuntimeError(f"another wait for COMMANDTAG={pending.tag} is under way")
            self._waits[pending.tag] = pending
            return False

    def next_event(self, pending: Pending) -> bool:
        """Takes the oldest event if there is one (True), or files the wait."""
        with self._lock:
            if self._events:
                pending.text, pending.done = self._events.popleft(), True
                return True
            self._check_running()
            if self._server_closed:
                raise ConnectionClosed(NO_MORE_EVENTS)
            self._event_waits.append(pending)
            return False

    def reading_events(self, change: int) -> None:
        """Counts an events() iterator in (+1) or out (-1)."""
        with self._lock:
            self._event_readers += change

    def abandon(self, pending: Pending) -> bool:
        """Gives up what `pending` waits for; False if it is complete already.
        The reply of a call given up is dropped when it comes."""
        with self._lock:
            if pending.done:
                return False
            pending.abandoned = True
            tag = pending.tag
            if tag is not None and self._waits.get(tag) is pending:
                del self._waits[tag]
                if not pending.keeps_reply:
                    self._abandoned.add(tag)
            elif pending in self._event_waits:
                self._event_waits.remove(pending)
            return True

    def end(self, reason: str) -> None:
        """Nothing more comes: every pending request and wait ends with
        ConnectionClosed(reason), and so will later ones."""
        with self._lock:
            if self._end is not None:
                return
            self._end = reason
            for pending in (*self._requests, *self._waits.values(), *self._event_waits):
                pending.error = ConnectionClosed(reason)
                self._finish(pending)
            self._requests.clear()
            self._waits.clear()
            self._event_waits.clear()

    def _check_running(self) -> None:
        if self._end is not None:
            raise ConnectionClosed(self._end)

    # The worker's side -------------------------------------------------------

    def take_output(self, data: bytes) -> None:
        """Files what the worker's descriptor 1 gave."""
        lines = (self._output_rest + data).split(b"\n")
        self._output_rest = lines.pop()
        with self._lock:
            for line in lines:
                if line.startswith(_wire.RECEIVED):
                    self._file(line[len(_wire.RECEIVED):])
                elif line == _wire.CLOSED:
                    self._close_by_server()

    def take_answers(self, data: bytes) -> None:
        """Hands answers to the requests, in order."""
        lines = (self._answers_rest + data).split(b"\n")
        self._answers_rest = lines.pop()
        with self._lock:
            for line in lines:
                self._answer(self._requests.popleft(), line)

    def _file(self, line: bytes) -> None:
        tag = _wire.reply_tag(line)
        text = line.decode("utf-8", "replace")
        if tag is None:
            self._add_event(text)
            return
        pending = self._waits.pop(tag, None)
        if pending is not None:
            pending.text = text
            self._finish(pending)
        elif tag in self._abandoned:
            self._abandoned.discard(tag)
        else:
            if len(self._replies) >= self._max_replies:
                del self._replies[next(iter(self._replies))]
                self.dropped_replies += 1
            self._replies[tag] = text

    def _add_event(self, text: str) -> None:
        if self._event_waits:
            pending = self._event_waits.popleft()
            pending.text = text
            self._finish(pending)
            return
        if len(self._events) >= self._max_events and not self._event_readers:
            self._events.popleft()
            self.dropped_events += 1
        self._events.append(text)

    def _close_by_server(self) -> None:
        self._server_closed = True
        for tag, pending in self._waits.items():
            pending.error = ConnectionClosed(_closed_before(tag))
            self._finish(pending)
        for pending in self._event_waits:
            pending.error = ConnectionClosed(NO_MORE_EVENTS)
            self._finish(pending)
        self._waits.clear()
        self._event_waits.clear()

    def _answer(self, pending: Pending, line: bytes) -> None:
        kind = line[:1]
        if kind == _wire.TAG:
            self._sent(pending, int(line[1:]), 1)
        elif kind == _wire.TAGS:
            first, count = line[1:].split()
            self._sent(pending, int(first), int(count))
        elif kind == _wire.RAISED:
            self._raised(pending, json.loads(line[1:]))
        else:
            self._finish(pending)

    def _sent(self, pending: Pending, first: int, count: int) -> None:
        pending.tag, pending.count = first, count
        if pending.abandoned:
            self._forget(pending.tags())
        elif not pending.wants_reply:
            self._finish(pending)
        elif (text := self._replies.pop(first, None)) is not None:
            pending.text = text
            self._finish(pending)
        elif self._server_closed:
            pending.error = ConnectionClosed(_closed_before(first))
            self._finish(pending)
        else:
            self._waits[first] = pending

    def _raised(self, pending: Pending, answer: dict[str, Any]) -> None:
        error = _wire.rebuild(answer["error"], FATAL_ERROR)
        if answer["sent"]:
            tags = _wire.tags_from(answer["first"], answer["sent"])
            error.add_note(f"halvex_session: the batch sent {len(tags)} line(s) before this error, "
                           f"with the tags {tags[0]} to {tags[-1]}")
            if pending.abandoned:
                self._forget(tags)
        pending.error = error
        self._finish(pending)

    def _forget(self, tags: Iterable[int]) -> None:
        for tag in tags:
            if self._replies.pop(tag, None) is None:
                self._abandoned.add(tag)

    @staticmethod
    def _finish(pending: Pending) -> None:
        if not pending.done:
            pending.done = True
            pending.wake()


def _closed_before(tag: int) -> str:
    return f"the server closed the connection before the reply to COMMANDTAG={tag} came"


# --------------------------------------------------------------------------
# What both sessions share
# --------------------------------------------------------------------------


class SessionBase:
    """Settings, state checks and request texts of a session of either kind."""

    def __init__(self, server: str, control_port: int | None, transport_channel_port: int | None,
                 username: str | None, password: str | None, *, max_events: int, max_replies: int) -> None:
        self._arguments = client_arguments(server, control_port, transport_channel_port, username, password)
        self._matcher = Matcher(max_events, max_replies)
        self._worker: WorkerProcess | None = None
        self._closed = False

    @property
    def pid(self) -> int | None:
        """The worker's process id, or None before `open()`."""
        return None if self._worker is None else self._worker.pid

    @property
    def dropped_events(self) -> int:
        """Events dropped because the event buffer was full (the oldest go first)."""
        return self._matcher.dropped_events

    @property
    def dropped_replies(self) -> int:
        """Replies dropped because too many were waiting to be taken (the oldest go first)."""
        return self._matcher.dropped_replies

    def __repr__(self) -> str:
        state = "closed" if self._closed else "not open" if self._worker is None else f"worker {self._worker.pid}"
        port = 1234 if self._arguments[1] is None else self._arguments[1]
        return f"<{type(self).__name__} {self._arguments[0]} port {port}, {state}>"

    def _opening(self) -> None:
        if self._closed or self._worker is not None:
            raise RuntimeError("a session opens once; open a new one")

    def _usable(self) -> WorkerProcess:
        worker = self._worker
        if worker is not None and worker.forked:
            raise worker.forked_error()
        if self._closed:
            raise RuntimeError("the session is closed")
        if worker is None:
            raise RuntimeError("the session is not open: call open(), or use it in a with block")
        return worker

    def _open_request(self) -> bytes:
        return _wire.OPEN + json.dumps(self._arguments).encode() + b"\n"
