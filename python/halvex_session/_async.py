"""`AsyncSession`: a client in a worker process, with replies for asyncio."""

from __future__ import annotations

import asyncio
import operator
import os
import weakref
from functools import partial
from collections.abc import AsyncIterator, Iterable
from types import TracebackType
from typing import TYPE_CHECKING, Self

from . import _wire
from ._core import CLOSE_TIMEOUT, Pending, Reading, SessionBase, WorkerProcess, any_text, command_text, \
    raw_text, seconds, start_worker
from ._errors import ConnectionClosed

if TYPE_CHECKING:
    from ._core import Command


class AsyncSession(SessionBase):
    """A connection whose replies come back to Python, for asyncio.

    The same as `Session`, with coroutines, for the event loop that opens
    it: the loop reads the worker's pipes, so a call waits without a thread
    of its own.  Cancelling a call leaves the session usable (the reply of a
    cancelled call is dropped when it comes).
    """

    def __init__(self, server: str, control_port: int | None, transport_channel_port: int | None,
                 username: str | None, password: str | None, *,
                 max_events: int = 10_000, max_replies: int = 100_000) -> None:
        super().__init__(server, control_port, transport_channel_port, username, password,
                         max_events=max_events, max_replies=max_replies)
        self._loop: asyncio.AbstractEventLoop | None = None
        self._outbox = b""  # requests the pipe did not take yet
        self._ended: asyncio.Future[None] | None = None

    async def open(self) -> Self:
        """Starts the worker, which connects; raises what `connect()` raises."""
        self._opening()
        loop = self._loop = asyncio.get_running_loop()
        worker = self._worker = await asyncio.wrap_future(start_worker())
        assert worker.requests is not None
        os.set_blocking(worker.requests, False)
        self._ended = loop.create_future()
        reading = Reading(self._matcher, worker)
        for fd in reading.takers:
            loop.add_reader(fd, _read, loop, reading, fd, self._ended)
        weakref.finalize(self, worker.let_go)
        try:
            await self._outcome(self._request(self._open_request()), None)
        except BaseException:
            self._closed = True  # the worker has no connection to let go of
            worker.kill()
            worker.let_go()
            await self._ending()
            raise
        return self

    async def close(self) -> None:
        """Lets go of the connection and ends the worker, waiting a bounded
        time for the server to close; pending calls raise `ConnectionClosed`."""
        worker, self._closed = self._worker, True
        if worker is None or worker.forked or self._ended is None:
            return
        if self._outbox:
            # A request cut short would run as a command: the end of the
            # pipe, not a close request, ends the worker then.
            assert self._loop is not None and worker.requests is not None
            self._loop.remove_writer(worker.requests)
        worker.finish(ask=not self._outbox)
        try:
            await self._ending()
        except TimeoutError:
            worker.kill()
            await self._ending()

    async def __aenter__(self) -> Self:
        return self if self._worker is not None else await self.open()

    async def __aexit__(self, kind: type[BaseException] | None, error: BaseException | None,
                        traceback: TracebackType | None) -> None:
        await self.close()

    async def send(self, command: Command) -> int:
        """Sends a `Command` as `send_command` does; returns its tag."""
        return (await self._outcome(self._request(_wire.send_line(command_text(command))), None)).sent_tag()

    async def send_raw(self, message: str) -> int:
        """Sends any text unchanged, as `send_raw_command` does; returns its tag."""
        return (await self._outcome(self._request(_wire.send_line(raw_text(message))), None)).sent_tag()

    async def send_many(self, commands: Iterable[Command | str]) -> list[int]:
        """Sends commands and raw texts in one go; returns their tags (see
        `Session.send_many`)."""
        texts = [any_text(item) for item in commands]
        if not texts:
            return []
        return (await self._outcome(self._request(_wire.batch_request(texts)), None)).tags()

    async def wait(self, tag: int, timeout: float = 10.0) -> str:
        """The reply to `tag`; `TimeoutError` if it does not come in time (it
        can still be waited for later), `ConnectionClosed` if it cannot come."""
        self._usable()
        pending = self._pending(tag=operator.index(tag), keeps_reply=True)
        if not self._matcher.wait_reply(pending):
            await self._outcome(pending, timeout)
        return pending.reply()

    async def call(self, command: Command, timeout: float = 10.0) -> str:
        """Sends a `Command` and returns its reply; the time-out covers both."""
        return (await self._outcome(self._request(_wire.send_line(command_text(command)), True), timeout)).reply()

    async def call_raw(self, message: str, timeout: float = 10.0) -> str:
        """Sends any text, as `send_raw`, and returns its reply."""
        return (await self._outcome(self._request(_wire.send_line(raw_text(message)), True), timeout)).reply()

    async def login(self, timeout: float = 10.0) -> str:
        """The client's `login()`, with the session's credentials; returns the reply."""
        return (await self._outcome(self._request(_wire.LOGIN + b"\n", True), timeout)).reply()

    async def next_event(self, timeout: float = 10.0) -> str:
        """The oldest event not read yet (see `Session.next_event`)."""
        self._usable()
        pending = self._pending()
        if not self._matcher.next_event(pending):
            await self._outcome(pending, timeout)
        return pending.reply()

    async def events(self, timeout: float = 10.0) -> AsyncIterator[str]:
        """The events in order, as they come, until the connection has ended
        and every event was read (see `Session.events`)."""
        self._matcher.reading_events(+1)
        try:
            while True:
                try:
                    event = await self.next_event(timeout)
                except ConnectionClosed:
                    return
                yield event
        finally:
            self._matcher.reading_events(-1)

    # Requests --------------------------------------------------------------

    def _pending(self, *, wants_reply: bool = False, keeps_reply: bool = False, tag: int | None = None) -> Pending:
        assert self._loop is not None
        future: asyncio.Future[None] = self._loop.create_future()
        return Pending(future, partial(_resolve, future), wants_reply=wants_reply, keeps_reply=keeps_reply, tag=tag)

    def _request(self, data: bytes, wants_reply: bool = False) -> Pending:
        worker = self._usable()
        pending = self._pending(wants_reply=wants_reply)
        self._matcher.submit(pending)
        if self._outbox:
            self._outbox += data
        else:
            self._outbox = worker.write(data)
            if self._outbox:
                assert self._loop is not None and worker.requests is not None
                self._loop.add_writer(worker.requests, self._flush, worker)
        return pending

    def _flush(self, worker: WorkerProcess) -> None:
        assert self._loop is not None and worker.requests is not None
        self._outbox = worker.write(self._outbox)
        if not self._outbox:
            self._loop.remove_writer(worker.requests)

    async def _outcome(self, pending: Pending, timeout: float | None) -> Pending:
        """Waits until `pending` is complete (`timeout` None: no limit) and
        raises its error, if any."""
        if not pending.done:
            limit = None if timeout is None else seconds(timeout)
            try:
                async with asyncio.timeout(limit):
                    await pending.waker
            except TimeoutError:
                if self._matcher.abandon(pending):
                    raise pending.timeout_error(limit or 0.0) from None
            except BaseException:
                self._matcher.abandon(pending)
                raise
        if pending.error is not None:
            raise pending.error
        return pending

    async def _ending(self) -> None:
        """Waits (a bounded time) for the worker's pipes to end."""
        assert self._ended is not None
        async with asyncio.timeout(CLOSE_TIMEOUT):
            await asyncio.shield(self._ended)


def _resolve(future: asyncio.Future[None]) -> None:
    if not future.done():  # a cancelled wait's future is done
        future.set_result(None)


def _read(loop: asyncio.AbstractEventLoop, reading: Reading, fd: int, ended: asyncio.Future[None]) -> None:
    try:
        if reading.read(fd):
            return
        loop.remove_reader(fd)
    except BaseException as error:
        for pipe in reading.takers:
            loop.remove_reader(pipe)
        reading.abort(error)
        raise
    finally:
        if not reading.takers:
            ended.set_result(None)
