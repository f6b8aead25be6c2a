"""A session's worker process: one `HalvexClient`, driven through pipes.

A session starts it as ``python -P -m halvex_session._worker <session's
process id> <answer descriptor>``, with its requests on descriptor 0 and
descriptor 1 a pipe that the session reads: the client's reader prints the
server's lines there, and nothing else does.  The answers go to the answer
descriptor (see `_wire`).  The worker ends when the session's process dies,
whatever kills it, and when its requests end.
"""

from __future__ import annotations

import json
import os
import signal
import sys
from typing import Any, NoReturn

from halvex_session import _wire

_PR_SET_PDEATHSIG = 1  # from <linux/prctl.h>
_READ_SIZE = 1 << 16


def _end_with(parent: int) -> None:
    """SIGKILL for this process when the thread that started it ends (the
    session starts workers only from threads that last as long as their
    process); and an end now if the parent is already gone."""
    import ctypes

    ctypes.CDLL(None).prctl(_PR_SET_PDEATHSIG, signal.SIGKILL)
    if os.getppid() != parent:
        os._exit(0)


class _Batch:
    """A batch under way: how many lines are still to come, what was sent."""

    def __init__(self, size: int) -> None:
        self.left = size
        self.sent = 0
        self.first: int | None = None
        self.error: BaseException | None = None


class Worker:
    """Runs the requests of one session against one client."""

    def __init__(self, client_class: Any, answers: int) -> None:
        self._client_class = client_class
        self._client: Any = None
        self._answers = answers
        self._out: list[bytes] = []
        self._batch: _Batch | None = None

    def serve(self) -> None:
        """Runs requests until a close request, or until they end."""
        rest: list[bytes] = []  # a request line still coming, in pieces
        while True:
            chunk = os.read(0, _READ_SIZE)
            if not chunk:
                self._session_gone()
            if b"\n" not in chunk:
                rest.append(chunk)
                continue
            lines = b"".join([*rest, chunk]).split(b"\n")
            rest = [lines.pop()]
            for line in lines:
                if line[:1] == _wire.CLOSE or not self._run(line):
                    self._flush()
                    self._let_go()
                    return
            self._flush()  # the answers to a whole read in one write

    def _run(self, line: bytes) -> bool:
        """Runs one request; False when the worker has nothing more to do."""
        kind, body = line[:1], line[1:]
        if kind == _wire.SEND:
            self._send(body.decode())
        elif kind == _wire.SEND_JSON:
            self._send(json.loads(body))
        elif kind == _wire.BATCH:
            self._start_batch(int(body))
        elif kind == _wire.LOGIN:
            self._login()
        elif kind == _wire.OPEN:
            return self._open(json.loads(body))
        return True

    def _open(self, arguments: list[Any]) -> bool:
        try:
            client = self._client_class(*arguments)
            client.connect()
        except BaseException as error:
            self._answer_error(error)
            return False
        self._client = client
        self._out.append(_wire.DONE + b"\n")
        return True

    def _send(self, text: str) -> None:
        batch = self._batch
        if batch is None:
            try:
                self._out.append(b"%s%d\n" % (_wire.TAG, self._client.send_raw_command(text)))
            except BaseException as error:
                self._answer_error(error)
            return
        if batch.error is None:
            try:
                tag = self._client.send_raw_command(text)
            except BaseException as error:
                batch.error = error
            else:
                batch.first = tag if batch.first is None else batch.first
                batch.sent += 1
        batch.left -= 1
        if not batch.left:
            self._end_batch(batch)

    def _start_batch(self, size: int) -> None:
        self._batch = _Batch(size)

    def _end_batch(self, batch: _Batch) -> None:
        self._batch = None
        if batch.error is None:
            assert batch.first is not None  # a batch holds a line at least
            self._out.append(b"%s%d %d\n" % (_wire.TAGS, batch.first, batch.sent))
        else:
            self._answer_error(batch.error, batch.sent, batch.first)

    def _login(self) -> None:
        # Only this thread sends, so the tag before the call is the call's.
        tag = self._client.command_tag
        try:
            self._client.login()
        except BaseException as error:
            self._answer_error(error)
        else:
            self._out.append(b"%s%d\n" % (_wire.TAG, tag))

    def _answer_error(self, error: BaseException, sent: int = 0, first: int | None = None) -> None:
        answer = {"error": _wire.describe(error), "sent": sent, "first": first}
        self._out.append(_wire.RAISED + json.dumps(answer).encode() + b"\n")

    def _flush(self) -> None:
        data = b"".join(self._out)
        self._out.clear()
        while data:
            data = data[os.write(self._answers, data):]

    def _let_go(self) -> None:
        """Lets go of the connection; the library's exit then waits (a
        second at most) for the reader to print what the server still sends."""
        if self._client is not None:
            try:
                self._client.disconnect()
            except RuntimeError:
                pass  # "No active connection to disconnect": nothing to let go of

    def _session_gone(self) -> NoReturn:
        """The session's end of the requests closed without a close request:
        nobody reads descriptor 1 any more, so the reader must not print
        into a broken pipe (it would report that on standard error)."""
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, 1)
        os._exit(0)


def main(argv: list[str]) -> None:
    parent, answers = int(argv[1]), int(argv[2])
    _end_with(parent)
    # Ctrl-C at a terminal reaches the whole process group; it is the
    # session's process that decides what it means.
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    sys.stdout = sys.stderr  # descriptor 1 carries the reader's lines only
    import halvex_rs

    Worker(halvex_rs.client.HalvexClient, answers).serve()


if __name__ == "__main__":
    main(sys.argv)
