"""Read the server's replies in Python: a small helper to copy into a program.

The client's reader thread writes every server line to file descriptor 1 as
"Received: <line>" (and "Connection closed." at the end), not through
`sys.stdout`, so redirecting `sys.stdout` captures nothing.  `Replies` moves
descriptor 1 into a pipe while it is open, keeps the program's own `print`
on the original output, reads the pipe on a thread and hands each reply to
whoever waits for its tag:

    with Replies() as replies:
        client.connect()
        tag = client.send_command(Command.call_hold(7))
        print(replies.wait_for(tag, timeout=5.0))   # OK CallHold COMMANDTAG=0

Closing it gives descriptor 1 back.  Open it before `connect()`, so that no
reader line goes to the terminal first, and close it after the reader has
printed what you need.  Run this file for a short session against the
bundled loopback server.
"""

from __future__ import annotations

import os
import re
import sys
import threading
from types import TracebackType
from typing import TextIO

RECEIVED = "Received: "
CLOSED = "Connection closed."
TAG = re.compile(r"\bCOMMANDTAG=(\d+)\b")


class Replies:
    """Collects the reader's lines from descriptor 1, by tag, until closed."""

    def __init__(self) -> None:
        self._cond = threading.Condition()
        self._by_tag: dict[int, str] = {}
        self.untagged: list[str] = []  # server lines that carry no tag
        self.connection_closed = False  # a reader printed "Connection closed."
        self._open()

    def _open(self) -> None:
        sys.stdout.flush()
        self._saved_fd = os.dup(1)  # the original output, for print and for close()
        read_fd, write_fd = os.pipe()
        os.dup2(write_fd, 1)
        os.close(write_fd)
        self._saved_stdout = sys.stdout
        sys.stdout = self._own_output()
        self._thread = threading.Thread(target=self._read, args=(read_fd,), daemon=True)
        self._thread.start()

    def _own_output(self) -> TextIO:
        encoding = getattr(self._saved_stdout, "encoding", None) or "utf-8"
        return open(self._saved_fd, "w", encoding=encoding, buffering=1, closefd=False)

    def _read(self, read_fd: int) -> None:
        with open(read_fd, encoding="utf-8", errors="replace", newline="\n") as pipe:
            for line in pipe:
                self._take(line.rstrip("\n"))

    def _take(self, line: str) -> None:
        with self._cond:
            if line == CLOSED:
                self.connection_closed = True
            elif line.startswith(RECEIVED):
                text = line[len(RECEIVED):]
                tag = TAG.search(text)
                if tag is None:
                    self.untagged.append(text)
                else:
                    self._by_tag.setdefault(int(tag.group(1)), text)
            self._cond.notify_all()

    def wait_for(self, tag: int, timeout: float) -> str:
        """The first server line carrying `tag`; TimeoutError if none comes in time."""
        with self._cond:
            if not self._cond.wait_for(lambda: tag in self._by_tag, timeout):
                raise TimeoutError(f"no reply with COMMANDTAG={tag} within {timeout} s")
            return self._by_tag[tag]

    def wait_closed(self, timeout: float) -> bool:
        """True once a reader has printed "Connection closed." (the server closed)."""
        with self._cond:
            return self._cond.wait_for(lambda: self.connection_closed, timeout)

    def close(self) -> None:
        """Gives descriptor 1 and `sys.stdout` back; lines printed later go there."""
        own = sys.stdout
        sys.stdout = self._saved_stdout
        own.close()  # flushes; the descriptor stays open (closefd=False)
        os.dup2(self._saved_fd, 1)  # the pipe's last write end closes: the thread reads to its end
        os.close(self._saved_fd)
        self._thread.join(timeout=5.0)

    def __enter__(self) -> Replies:
        return self

    def __exit__(
        self, kind: type[BaseException] | None, error: BaseException | None, traceback: TracebackType | None
    ) -> None:
        self.close()


def main() -> None:
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import halvex_rs
    from loopback_server import LoopbackServer

    Command = halvex_rs.commands.Command
    server = LoopbackServer()
    client = halvex_rs.client.HalvexClient("127.0.0.1", server.port, None, "alice", "secret")
    with Replies() as replies:
        client.connect()
        tag = client.command_tag  # the tag the next line carries: no other thread sends here
        client.login()
        print("login:", replies.wait_for(tag, timeout=5.0))
        tag = client.send_command(Command.call_make(7, "1234", None, "200", None, None, None))
        print("call_make:", replies.wait_for(tag, timeout=5.0))
        client.quit()
        print("connection closed by the server:", replies.wait_closed(timeout=5.0))
        client.disconnect()
    server.close()


if __name__ == "__main__":
    main()
