"""`Session`: a client in a worker process, with replies for threads."""

from __future__ import annotations

import operator
import select
import threading
import weakref
from collections.abc import Iterable, Iterator
from types import TracebackType
from typing import TYPE_CHECKING, Self

from . import _wire
from ._core import CLOSE_TIMEOUT, Pending, Reading, SessionBase, any_text, command_text, raw_text, seconds, \
    start_worker
from ._errors import ConnectionClosed

if TYPE_CHECKING:
    from ._core import Command


class Session(SessionBase):
    """A connection whose replies come back to Python, for threads.

    Takes the five arguments of `HalvexClient` (checked here, with the same
    errors).  `open()` (or entering a `with` block) starts a worker process
    that creates the client and connects; `close()` (or leaving the block)
    lets go of the connection and ends the worker.  Any number of threads
    may use one session at once; each call gets its own reply.

    max_events: events (server lines without a tag) kept until read while
        no `events()` iterator is open; when more come, the oldest is
        dropped and counted in `dropped_events`.  While an iterator is
        open, every event is kept for it.
    max_replies: replies kept until a `wait()` takes them; when more come,
        the oldest is dropped and counted in `dropped_replies` (a `wait()`
        for it then times out).
    """

    def __init__(self, server: str, control_port: int | None, transport_channel_port: int | None,
                 username: str | None, password: str | None, *,
                 max_events: int = 10_000, max_replies: int = 100_000) -> None:
        super().__init__(server, control_port, transport_channel_port, username, password,
                         max_events=max_events, max_replies=max_replies)
        self._reader: threading.Thread | None = None

    def open(self) -> Self:
        """Starts the worker, which connects; raises what `connect()` raises
        (`OSError` "Failed to connect: ..." with its `errno`)."""
        self._opening()
        worker = self._worker = start_worker().result()
        self._reader = threading.Thread(target=_read_pipes, args=(Reading(self._matcher, worker),),
                                        name=f"halvex_session reader {worker.pid}", daemon=True)
        self._reader.start()
        weakref.finalize(self, worker.let_go)
        try:
            self._outcome(self._request(self._open_request()), None)
        except BaseException:
            # The worker has no connection to let go of.
            self._closed = True
            worker.kill()
            worker.let_go()
            self._reader.join(CLOSE_TIMEOUT)
            raise
        return self

    def close(self) -> None:
        """Lets go of the connection and ends the worker, waiting a bounded
        time for the server to close; pending calls raise `ConnectionClosed`.
        Closing again does nothing; in a forked child it only forgets the
        parent's session."""
        worker, self._closed = self._worker, True
        if worker is None or worker.forked or self._reader is None:
            return
        worker.finish()
        self._reader.join(CLOSE_TIMEOUT)
        if self._reader.is_alive():
            worker.kill()
            self._reader.join(CLOSE_TIMEOUT)

    def __enter__(self) -> Self:
        return self if self._worker is not None else self.open()

    def __exit__(self, kind: type[BaseException] | None, error: BaseException | None,
                 traceback: TracebackType | None) -> None:
        self.close()

    def send(self, command: Command) -> int:
        """Sends a `Command` as `send_command` does; returns its tag."""
        return self._outcome(self._request(_wire.send_line(command_text(command))), None).sent_tag()

    def send_raw(self, message: str) -> int:
        """Sends any text unchanged, as `send_raw_command` does; returns its tag."""
        return self._outcome(self._request(_wire.send_line(raw_text(message))), None).sent_tag()

    def send_many(self, commands: Iterable[Command | str]) -> list[int]:
        """Sends commands and raw texts in one go; returns their tags.  Stops
        at the first line that cannot be sent and raises its error (a note
        gives the tags of the lines sent before it)."""
        texts = [any_text(item) for item in commands]
        if not texts:
            return []
        pending = self._request(_wire.batch_request(texts))
        return self._outcome(pending, None).tags()

    def wait(self, tag: int, timeout: float = 10.0) -> str:
        """The reply to `tag` (the server's line, without "Received: ");
        `TimeoutError` if it does not come within `timeout` seconds (it can
        still be waited for later), `ConnectionClosed` if it cannot come."""
        self._usable()
        pending = _pending(tag=operator.index(tag), keeps_reply=True)
        if not self._matcher.wait_reply(pending):
            self._outcome(pending, timeout)
        return pending.reply()

    def call(self, command: Command, timeout: float = 10.0) -> str:
        """Sends a `Command` and returns its reply; the time-out covers both.
        A reply that comes after the time-out is dropped."""
        return self._outcome(self._request(_wire.send_line(command_text(command)), True), timeout).reply()

    def call_raw(self, message: str, timeout: float = 10.0) -> str:
        """Sends any text, as `send_raw`, and returns its reply."""
        return self._outcome(self._request(_wire.send_line(raw_text(message)), True), timeout).reply()

    def login(self, timeout: float = 10.0) -> str:
        """The client's `login()`, with the session's user name and password
        (or the client's defaults); returns the reply."""
        return self._outcome(self._request(_wire.LOGIN + b"\n", True), timeout).reply()

    def next_event(self, timeout: float = 10.0) -> str:
        """The oldest event not read yet (a server line without a tag);
        `TimeoutError` if none comes in time, `ConnectionClosed` once the
        connection has ended and every event was read."""
        self._usable()
        pending = _pending()
        if not self._matcher.next_event(pending):
            self._outcome(pending, timeout)
        return pending.reply()

    def events(self, timeout: float = 10.0) -> Iterator[str]:
        """The events in order, as they come, until the connection has ended
        and every event was read; `TimeoutError` if none comes within
        `timeout` seconds.  While the iterator is open no event is dropped,
        however many wait to be read."""
        self._matcher.reading_events(+1)
        try:
            while True:
                try:
                    event = self.next_event(timeout)
                except ConnectionClosed:
                    return
                yield event
        finally:
            self._matcher.reading_events(-1)

    # Requests --------------------------------------------------------------

    def _request(self, data: bytes, wants_reply: bool = False) -> Pending:
        worker = self._usable()
        pending = _pending(wants_reply=wants_reply)
        with worker.lock:
            self._matcher.submit(pending)
            worker.write(data)
        return pending

    def _outcome(self, pending: Pending, timeout: float | None) -> Pending:
        """Waits until `pending` is complete (`timeout` None: no limit) and
        raises its error, if any."""
        if not pending.done:
            limit = -1 if timeout is None else seconds(timeout)
            try:
                came = pending.waker.acquire(timeout=limit)
            except BaseException:
                self._matcher.abandon(pending)
                raise
            if not came and self._matcher.abandon(pending):
                raise pending.timeout_error(limit)
        if pending.error is not None:
            raise pending.error
        return pending


def _pending(*, wants_reply: bool = False, keeps_reply: bool = False, tag: int | None = None) -> Pending:
    lock = threading.Lock()
    lock.acquire()
    return Pending(lock, lock.release, wants_reply=wants_reply, keeps_reply=keeps_reply, tag=tag)




def _read_pipes(reading: Reading) -> None:
    """The reading thread of a session: runs until the worker has ended."""
    poller = select.poll()
    for fd in reading.takers:
        poller.register(fd, select.POLLIN)
    try:
        while reading.takers:
            for fd, _ in poller.poll():
                if not reading.read(fd):
                    poller.unregister(fd)
    except BaseException as error:
        reading.abort(error)
        raise
