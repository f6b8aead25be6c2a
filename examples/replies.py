"""Replies in Python with a session, against a loopback server of its own.

A session runs its client in a worker process and hands every reply back to
the call that waits for it; this process's standard output is left alone.
Run this file: threads and asyncio each get their own replies.
"""

from __future__ import annotations

import asyncio
import os
import sys
from concurrent.futures import ThreadPoolExecutor

import halvex_rs
from halvex_session import AsyncSession, ConnectionClosed, Session

Command = halvex_rs.commands.Command


def with_threads(port: int) -> None:
    with Session("127.0.0.1", port, None, "alice", "secret") as session:
        print("login:", session.login(timeout=5.0))
        print("call_make:", session.call(Command.call_make(7, "1234", None, "200", None, None, None), timeout=5.0))
        with ThreadPoolExecutor(max_workers=4) as pool:
            replies = pool.map(lambda n: session.call(Command.call_hold(n), timeout=5.0), range(8))
            print("8 calls from 4 threads:", len(list(replies)), "replies")
        print("quit:", session.call(Command.quit(), timeout=5.0))  # the server answers, then closes
        print("events until the server closed:", list(session.events(timeout=5.0)))
        try:
            session.next_event(timeout=5.0)
        except ConnectionClosed as closed:
            print("then:", closed)


async def with_asyncio(port: int) -> None:
    async with AsyncSession("127.0.0.1", port, None, "alice", "secret") as session:
        replies = await asyncio.gather(*(session.call(Command.call_hold(n), timeout=5.0) for n in range(100)))
        print("100 concurrent calls:", replies[0], "...", replies[-1])


def main() -> None:
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    from loopback_server import LoopbackServer

    server = LoopbackServer()
    with_threads(server.port)
    asyncio.run(with_asyncio(server.port))
    server.close()


if __name__ == "__main__":
    main()
