#!/usr/bin/env python3
"""A session's replies against the bare client's, side by side in one run.

    python3 bench/session.py [--quick] [--rounds N]

Against the bundled loopback server (examples/loopback_server.py, in a
process of its own), each round measures, in an order that rotates:

round trip   one caller sends a command and waits for its reply, again and
             again: `session.call` against the bare client's
             `send_command` followed by reading the reply that its reader
             printed (this process's descriptor 1 is a pipe for that, read
             by the calling thread itself: the bare client's floor).  The
             two take turns call by call.
8 threads    eight threads share one session, each calling in a loop;
             against eight threads sharing one bare client, each waiting
             for its own reply through a reading thread that files the
             printed replies by tag (what a program must otherwise write).
pipelined    commands sent ahead of their replies, in batches of 1,000 with
             up to four batches in flight, every reply checked against its
             tag: `send_many` + `wait` against `send_command` in a loop
             with the replies read from the pipe.

Then the worker's start (`open()`: the process, its imports, the connect)
and its memory (resident set after the rounds, beside a fresh interpreter
that has imported halvex_rs).  The table gives medians and min..max over
the rounds; nothing is printed unless every reply matched.  Run it against
an installed library: an editable install checks for a rebuild in every
new process, the worker's included.
"""

from __future__ import annotations

import argparse
import os
import re
import statistics
import subprocess
import sys
import threading
import time
from collections import deque
from pathlib import Path
from typing import Any, Callable, TextIO

import halvex_rs
from halvex_session import Session

Command = halvex_rs.commands.Command
HalvexClient = halvex_rs.client.HalvexClient
SERVER = Path(__file__).resolve().parent.parent / "examples" / "loopback_server.py"
COMMAND = Command.call_hold(7)
REPLY = re.compile(rb"Received: OK CallHold COMMANDTAG=(\d+)\n")

FULL = dict(rounds=9, calls=3_000, thread_calls=500, pipelined=100_000, starts=9)
QUICK = dict(rounds=3, calls=1_000, thread_calls=200, pipelined=30_000, starts=3)
THREADS = 8
BATCH = 1_000
IN_FLIGHT = 4


class Printed:
    """This process's descriptor 1, turned into a pipe that the benchmark
    reads: the bare client's reader prints its replies there."""

    def __init__(self) -> None:
        self.report = os.fdopen(os.dup(1), "w", buffering=1)
        self._read, write = os.pipe()
        os.dup2(write, 1)
        os.close(write)
        self._rest = b""

    def replies(self, at_least: int) -> list[int]:
        """The tags of the next replies read, `at_least` of them or more."""
        tags: list[int] = []
        while len(tags) < at_least:
            data = self._rest + os.read(self._read, 1 << 16)
            end = data.rfind(b"\n") + 1
            self._rest = data[end:]
            tags += [int(tag) for tag in REPLY.findall(data, 0, end)]
            if data[:end].count(b"\n") != len(REPLY.findall(data, 0, end)):
                raise AssertionError(f"unexpected output: {data[:end][:200]!r}")
        return tags


def round_trips(client: HalvexClient, printed: Printed, session: Session, calls: int) -> tuple[float, float]:
    """Median seconds of a bare client's round trip and of a session's call,
    taken in turns, call by call, so that the machine's load meets both alike."""
    bare, own = [], []
    for _ in range(calls):
        start = time.perf_counter()
        tag = client.send_command(COMMAND)
        if printed.replies(1) != [tag]:
            raise AssertionError("a reply did not match its command")
        middle = time.perf_counter()
        reply = session.call(COMMAND, 10.0)
        own.append(time.perf_counter() - middle)
        bare.append(middle - start)
        if not reply.startswith("OK CallHold COMMANDTAG="):
            raise AssertionError(reply)
    return statistics.median(bare), statistics.median(own)


def in_threads(work: object, calls: int) -> float:
    """Seconds for THREADS threads to run work(calls) each."""
    threads = [threading.Thread(target=work, args=(calls,)) for _ in range(THREADS)]
    start = time.perf_counter()
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(600)
    return time.perf_counter() - start


def bare_threads(client: HalvexClient, printed: Printed, calls: int) -> float:
    filed: dict[int, int] = {}
    arrived = threading.Condition()
    failures = []

    def file_replies() -> None:
        while len(filed) < THREADS * calls:
            for tag in printed.replies(1):
                with arrived:
                    filed[tag] = tag
                    arrived.notify_all()

    def work(count: int) -> None:
        for _ in range(count):
            tag = client.send_command(COMMAND)
            with arrived:
                if not arrived.wait_for(lambda: tag in filed, 10.0):
                    failures.append(tag)

    reader = threading.Thread(target=file_replies)
    reader.start()
    seconds = in_threads(work, calls)
    reader.join(60)
    if failures or len(filed) != THREADS * calls:
        raise AssertionError("bare threads: replies missing")
    return seconds


def session_threads(session: Session, calls: int) -> float:
    failures = []

    def work(count: int) -> None:
        for _ in range(count):
            if not session.call(COMMAND, 10.0).startswith("OK CallHold"):
                failures.append(1)

    seconds = in_threads(work, calls)
    if failures:
        raise AssertionError("session threads: wrong replies")
    return seconds


def bare_pipelined(client: HalvexClient, printed: Printed, count: int) -> float:
    expected: deque[int] = deque()
    start = time.perf_counter()
    for sent in range(count):
        expected.append(client.send_command(COMMAND))
        if len(expected) >= IN_FLIGHT * BATCH and sent % BATCH == BATCH - 1:
            _match(printed.replies(BATCH), expected)
    while expected:
        _match(printed.replies(1), expected)
    return time.perf_counter() - start


def _match(tags: list[int], expected: deque[int]) -> None:
    for tag in tags:
        if tag != expected.popleft():
            raise AssertionError("bare pipelined: a reply out of order")


def session_pipelined(session: Session, count: int) -> float:
    in_flight: deque[list[int]] = deque()
    start = time.perf_counter()
    for _ in range(count // BATCH):
        in_flight.append(session.send_many([COMMAND] * BATCH))
        if len(in_flight) >= IN_FLIGHT:
            _wait_all(session, in_flight.popleft())
    while in_flight:
        _wait_all(session, in_flight.popleft())
    return time.perf_counter() - start


def _wait_all(session: Session, tags: list[int]) -> None:
    for tag in tags:
        if not session.wait(tag, 10.0).endswith(f" COMMANDTAG={tag}"):
            raise AssertionError("session pipelined: a reply for another tag")


def resident_kib(pid: int) -> int:
    with open(f"/proc/{pid}/status") as status:
        return int(re.search(r"VmRSS:\s+(\d+)", status.read()).group(1))


def interpreter_kib() -> int:
    code = "import os, re, halvex_rs; print(re.search(r'VmRSS:\\s+(\\d+)', open('/proc/self/status').read())[1])"
    return int(subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout)


def start_server() -> tuple[subprocess.Popen[str], int]:
    server = subprocess.Popen([sys.executable, str(SERVER), "0"], stdout=subprocess.PIPE, text=True)
    assert server.stdout is not None
    return server, int(re.search(r":(\d+)", server.stdout.readline()).group(1))


def spread(values: list[float], scale: float, digits: int) -> str:
    return (f"{statistics.median(values) * scale:,.{digits}f}  "
            f"({min(values) * scale:,.{digits}f}..{max(values) * scale:,.{digits}f})")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--rounds", type=int)
    options = parser.parse_args()
    size = dict(QUICK if options.quick else FULL)
    size["rounds"] = options.rounds or size["rounds"]

    server, port = start_server()
    printed = Printed()
    try:
        starts = []
        for _ in range(size["starts"]):
            begin = time.perf_counter()
            Session("127.0.0.1", port, None, None, None).open().close()
            starts.append(time.perf_counter() - begin)
        client = HalvexClient("127.0.0.1", port, None, None, None)
        client.connect()
        with Session("127.0.0.1", port, None, None, None) as session:
            results = measure(client, session, printed, size)
            worker_kib = resident_kib(session.pid)
        client.disconnect()
    finally:
        server.terminate()
        server.wait(10)
    report(printed.report, results, starts, worker_kib, interpreter_kib())


def measure(client: HalvexClient, session: Session, printed: Printed, size: dict[str, int]) -> dict[str, list[float]]:
    contenders: dict[str, Callable[[], Any]]
    contenders = {
        "round trips": lambda: round_trips(client, printed, session, size["calls"]),
        "bare threads": lambda: THREADS * size["thread_calls"] / bare_threads(client, printed, size["thread_calls"]),
        "session threads": lambda: THREADS * size["thread_calls"] / session_threads(session, size["thread_calls"]),
        "bare pipelined": lambda: size["pipelined"] / bare_pipelined(client, printed, size["pipelined"]),
        "session pipelined": lambda: size["pipelined"] / session_pipelined(session, size["pipelined"]),
    }
    names = list(contenders)
    results: dict[str, list[float]] = {name: [] for name in [*names, "bare round trip", "session round trip", "added"]}
    for round_number in range(size["rounds"]):
        shift = round_number % len(names)
        for name in names[shift:] + names[:shift]:
            if name == "round trips":
                bare, own = contenders[name]()
                results["bare round trip"].append(bare)
                results["session round trip"].append(own)
                results["added"].append(own - bare)
            else:
                results[name].append(contenders[name]())
    return results


def report(out: TextIO, results: dict[str, list[float]], starts: list[float], worker_kib: int,
           interpreter: int) -> None:
    rows = [
        ("round trip, one caller, median µs", "session round trip", "bare round trip", 1e6, 1),
        ("round trips/s, 8 threads sharing one", "session threads", "bare threads", 1, 0),
        ("pipelined commands/s, every reply matched", "session pipelined", "bare pipelined", 1, 0),
    ]
    lines = [f"{len(results['added'])} rounds; medians (min..max over the rounds)",
             f"{'measure':44} {'session':28} {'bare client':28}"]
    lines += [f"{title:44} {spread(results[session], scale, digits):28} {spread(results[bare], scale, digits):28}"
              for title, session, bare, scale, digits in rows]
    lines += [f"{'added round trip, session - bare, µs':44} {spread(results['added'], 1e6, 1):28} target <= 50",
              f"{'pipelined, target':44} {'>= 100,000 commands/s':28}",
              f"{'worker start (process, imports, connect), ms':44} {spread(starts, 1e3, 1)}",
              f"{'worker memory (RSS after the rounds)':44} {worker_kib / 1024:.1f} MiB (a fresh interpreter "
              f"that imported halvex_rs: {interpreter / 1024:.1f} MiB)"]
    out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
