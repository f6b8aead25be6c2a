"""Replies in Python: a `HalvexClient` in a worker process of its own.

A session runs one client in a worker process whose standard output is a
pipe that the session reads, so every reply comes back to Python, matched to
its command by the tag at its end, and this process's own standard output is
never touched.  `Session` serves threads, `AsyncSession` asyncio:

    with Session("127.0.0.1", 1234, None, "alice", "secret") as session:
        reply = session.call(Command.call_hold(7), timeout=5.0)   # 'OK CallHold COMMANDTAG=0'

The names are imported on first use, so that the worker process, which
imports this package too, starts with what it needs only.
"""

from __future__ import annotations

from typing import TYPE_CHECKING, Any

from ._errors import ConnectionClosed

if TYPE_CHECKING:
    from ._async import AsyncSession
    from ._sync import Session

__all__ = ["AsyncSession", "ConnectionClosed", "Session"]


def __getattr__(name: str) -> Any:
    if name == "Session":
        from ._sync import Session

        return Session
    if name == "AsyncSession":
        from ._async import AsyncSession

        return AsyncSession
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
