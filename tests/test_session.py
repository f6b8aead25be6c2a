"""halvex_session: each session's client runs in a worker process of its own
and every reply comes back to the caller that waits for it.

The server here answers every tagged line with the line itself, its
connection's number and the tag, so a reply shows which command and which
connection it belongs to.  Every wait has a time-out.
"""

import asyncio
import errno
import json
import os
import select
import signal
import socket
import struct
import threading
import time

import pytest

import halvex_rs
from conftest import WAIT, forks_beside_threads, run_python, start_python
from halvex_session import AsyncSession, ConnectionClosed, Session
from halvex_session._core import CLOSE_TIMEOUT, Matcher

Command = halvex_rs.commands.Command
HalvexClient = halvex_rs.client.HalvexClient


class AnsweringServer:
    """Answers "<text> COMMANDTAG=<n>" with "OK <text> conn=<c> COMMANDTAG=<n>",
    connections counted from 1.  A few first words steer it: `Silent` gets
    no answer, `Slow` its answer after 0.3 s, `Events <k>` k untagged lines
    "Event <i> conn=<c>" before its answer, `Close` and `Reset` end the
    connection (orderly, or with a reset) without an answer."""

    def __init__(self):
        self._listener = socket.create_server(("127.0.0.1", 0))
        self.port = self._listener.getsockname()[1]
        self._threads = [threading.Thread(target=self._accept, daemon=True)]
        self._connections = []
        self._threads[0].start()

    def _accept(self):
        while True:
            try:
                connection, _ = self._listener.accept()
            except OSError:
                return
            self._connections.append(connection)
            self._threads.append(threading.Thread(target=self._serve, args=(connection, len(self._connections)),
                                                  daemon=True))
            self._threads[-1].start()

    def _serve(self, connection, number):
        connection.settimeout(10 * WAIT)
        with connection, connection.makefile("rb") as lines:
            for line in lines:
                text, _, tag = line.decode().rstrip("\n").rpartition(" ")
                first = text.split(" ", 1)[0]
                if not tag.startswith("COMMANDTAG=") or first == "Silent":
                    continue
                if first in ("Close", "Reset"):
                    if first == "Reset":
                        connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                    return
                if first == "Slow":
                    time.sleep(0.3)
                if first == "Events":
                    events = range(int(text.split()[1]))
                    connection.sendall(b"".join(f"Event {n} conn={number}\r\n".encode() for n in events))
                connection.sendall(f"OK {text} conn={number} {tag}\r\n".encode())

    def close(self):
        """Ends every thread of the server (a shut-down socket wakes the thread
        that waits on it)."""
        for sock in [self._listener, *self._connections]:
            try:
                sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass  # closed already
        for thread in self._threads:
            thread.join(WAIT)
        self._listener.close()


@pytest.fixture
def answering():
    server = AnsweringServer()
    yield server
    server.close()


def session_for(server, **options):
    return Session("127.0.0.1", server.port, None, "alice", "secret", **options)


def in_threads(target, arguments):
    """Runs target(*a) for each a in its own thread; returns the results."""
    results = {}
    threads = [threading.Thread(target=lambda n, a: results.__setitem__(n, target(*a)), args=(n, a))
               for n, a in enumerate(arguments)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(3 * WAIT)
    assert len(results) == len(arguments), "a thread failed or did not end in time"
    return [results[n] for n in range(len(arguments))]


# --------------------------------------------------------------------------
# Replies reach the caller that waits for them
# --------------------------------------------------------------------------


def test_four_sessions_on_four_threads_each_get_only_their_own_replies(answering):
    calls = 1_000

    def run(resource_id):
        with session_for(answering) as session:
            return [session.call(Command.call_hold(resource_id), WAIT) for _ in range(calls)]

    results = in_threads(run, [(n,) for n in range(4)])
    connections = set()
    for resource_id, replies in enumerate(results):
        connection = replies[0].split()[3]
        connections.add(connection)
        assert replies == [f"OK CallHold {resource_id} {connection} COMMANDTAG={tag}" for tag in range(calls)]
    assert len(connections) == 4


def test_threads_sharing_a_session_each_get_the_reply_to_their_own_command(answering):
    def run(session, first):
        replies = [session.call(Command.call_hold(n), WAIT) for n in range(first, first + 100)]
        return [reply.split()[:3] for reply in replies]

    with session_for(answering) as session:
        results = in_threads(run, [(session, 1000 * k) for k in range(8)])
        tags = [session.send(Command.call_hold(9)), session.send_raw("CallHold 9")]
        assert [session.wait(tag, WAIT) for tag in reversed(tags)] == [
            f"OK CallHold 9 conn=1 COMMANDTAG={tag}" for tag in reversed(tags)]
    assert results == [[["OK", "CallHold", str(n)] for n in range(1000 * k, 1000 * k + 100)] for k in range(8)]
    assert tags == [800, 801]  # tags count from 0 per connection, one per line sent


def test_a_session_opened_on_a_thread_outlives_the_thread(answering):
    # The kernel kills a worker when the thread that started it ends, so a
    # worker must not be started from a passing thread.
    [session] = in_threads(lambda: session_for(answering).open(), [()])
    with session:
        time.sleep(0.2)
        assert session.call(Command.call_hold(1), WAIT) == "OK CallHold 1 conn=1 COMMANDTAG=0"


def test_every_form_of_sending_puts_the_same_lines_on_the_wire(server):
    play = Command.play_file(7, "welcome.wav", None, 8000, None, None, None)
    with Session("127.0.0.1", server.port, None, "alice", "secret") as session:
        assert session.send(play) == 0
        assert session.send_raw(str(play)) == 1
        assert session.send_raw("two\nlines") == 2
        assert session.send_many([play, "GetVersion", ""]) == [3, 4, 5]
        with pytest.raises(TimeoutError, match="COMMANDTAG=6 within"):
            session.login(timeout=0.1)  # nobody answers here
        peer = server.peer(0)
        received = peer.wait_lines(8)
    assert received.decode().splitlines() == [
        "PlayFile 7 welcome.wav SampleRate=8000 COMMANDTAG=0",
        "PlayFile 7 welcome.wav SampleRate=8000 COMMANDTAG=1",
        "two", "lines COMMANDTAG=2",
        "PlayFile 7 welcome.wav SampleRate=8000 COMMANDTAG=3",
        "GetVersion COMMANDTAG=4",
        " COMMANDTAG=5",
        "Login alice secret 2 3 COMMANDTAG=6",
    ]
    peer.wait_eof()  # closing let go of the connection


# --------------------------------------------------------------------------
# Events
# --------------------------------------------------------------------------


@pytest.mark.parametrize("max_events, kept, dropped", [(10, range(5), 0), (3, range(2, 5), 2)])
def test_events_come_in_order_and_the_oldest_go_when_nobody_reads(answering, max_events, kept, dropped):
    with session_for(answering, max_events=max_events) as session:
        assert session.call_raw("Events 5", WAIT) == "OK Events 5 conn=1 COMMANDTAG=0"
        assert [session.next_event(WAIT) for _ in kept] == [f"Event {n} conn=1" for n in kept]
        assert session.dropped_events == dropped
        with pytest.raises(TimeoutError):
            session.next_event(0.05)


def test_events_read_while_they_come_are_all_kept_and_end_with_the_connection(answering):
    count = 2_000  # far more than the buffer keeps when nobody iterates
    with session_for(answering, max_events=10) as session:
        session.call_raw("Events 1", WAIT)
        events, iterating = [], threading.Event()

        def read():
            for event in session.events(WAIT):
                events.append(event)
                iterating.set()

        reader = threading.Thread(target=read)
        reader.start()
        assert iterating.wait(WAIT)
        session.call_raw(f"Events {count}", WAIT)
        with pytest.raises(ConnectionClosed, match="closed the connection before the reply to COMMANDTAG=2 came"):
            session.call_raw("Close", WAIT)
        reader.join(WAIT)
    assert events == ["Event 0 conn=1"] + [f"Event {n} conn=1" for n in range(count)]
    assert session.dropped_events == 0


# --------------------------------------------------------------------------
# Time-outs and ends
# --------------------------------------------------------------------------


def test_time_outs_leave_the_session_usable(answering):
    with session_for(answering) as session:
        with pytest.raises(TimeoutError, match="no reply with COMMANDTAG=0 within 0.1 s"):
            session.call_raw("Silent", 0.1)
        slow = session.send_raw("Slow")
        with pytest.raises(TimeoutError, match=f"COMMANDTAG={slow} within"):
            session.wait(slow, 0.05)
        assert session.wait(slow, WAIT) == f"OK Slow conn=1 COMMANDTAG={slow}"  # still there for a later wait
        assert session.call(Command.call_hold(3), WAIT) == "OK CallHold 3 conn=1 COMMANDTAG=2"
        assert session.dropped_replies == 0


def _error_of(function, *arguments):
    try:
        function(*arguments)
    except BaseException as error:
        return f"{type(error).__name__}: {error}"
    return "no error"


def waiting_in_a_thread(session, tag):
    """Starts a thread that waits for the reply to `tag`; returns a function
    that gives how that wait ended."""
    outcome = []
    waiter = threading.Thread(target=lambda: outcome.append(_error_of(session.wait, tag, WAIT)))
    waiter.start()

    def ended():
        waiter.join(WAIT)
        return outcome

    return ended


SERVER_CLOSED = "ConnectionClosed: the server closed the connection"
KILLED = "ConnectionClosed: the session's worker ended (killed by SIGKILL)"


@pytest.mark.parametrize("end, outcome, later", [
    (lambda session: _error_of(session.call_raw, "Close", WAIT),
     f"{SERVER_CLOSED} before the reply to COMMANDTAG=0 came", f"{SERVER_CLOSED}: no more events will come"),
    (lambda session: os.kill(session.pid, signal.SIGKILL), KILLED, KILLED),
    # Closing lets go of the connection, and the server closes without answering.
    (lambda session: session.close(), f"{SERVER_CLOSED} before the reply to COMMANDTAG=0 came",
     "RuntimeError: the session is closed"),
], ids=["server closes", "worker killed", "session closed"])
def test_a_wait_ends_with_connection_closed_when_its_reply_cannot_come(answering, end, outcome, later):
    with session_for(answering) as session:
        ended = waiting_in_a_thread(session, session.send_raw("Silent"))
        time.sleep(0.05)
        end(session)
        assert ended() == [outcome]
        assert _error_of(session.next_event, WAIT) == later
    assert issubclass(ConnectionClosed, ConnectionError)


def test_closing_is_bounded_when_the_worker_is_stuck_behind_a_server_that_does_not_read():
    with socket.create_server(("127.0.0.1", 0)) as listener:  # never reads
        session = Session("127.0.0.1", listener.getsockname()[1], None, None, None).open()
        outcomes = []
        big = "x" * (32 << 20)  # more than the connection buffers
        # The first send fills the connection; the second the request pipe,
        # where its writer waits.
        senders = [threading.Thread(target=lambda: outcomes.append(_error_of(session.send_raw, big)))
                   for _ in range(2)]
        for sender in senders:
            sender.start()
            time.sleep(0.5)
        start = time.monotonic()
        session.close()
        assert time.monotonic() - start < 2 * CLOSE_TIMEOUT
        for sender in senders:
            sender.join(WAIT)
        assert outcomes == ["ConnectionClosed: the session was closed"] * 2


@pytest.mark.filterwarnings("ignore::pytest.PytestUnhandledThreadExceptionWarning")
def test_a_fault_in_reading_ends_every_wait_instead_of_hanging(answering, monkeypatch):
    def broken(matcher, data):
        raise MemoryError("injected")

    monkeypatch.setattr(Matcher, "take_output", broken)
    with session_for(answering) as session:
        ended = waiting_in_a_thread(session, session.send_raw("Silent"))
        failed = "ConnectionClosed: the session failed to read its worker: MemoryError('injected')"
        # The reply meets the fault, maybe before this send has its tag.
        assert _error_of(session.send_raw, "CallHold 1") in ("no error", failed)
        assert ended() == [failed]
        assert _gone(session.pid)


WORKER_OF_A_CALLER = """
import sys, time
from halvex_session import Session
session = Session("127.0.0.1", int(sys.argv[1]), None, None, None).open()
print(session.pid, flush=True)
if sys.argv[2] == "wait":
    time.sleep(60)
"""


def _gone(pid):
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] == "Z"
    except FileNotFoundError:
        return True


@pytest.mark.parametrize("ending", ["killed", "exits without closing"])
def test_the_worker_ends_with_the_caller(answering, ending):
    caller = start_python("-c", WORKER_OF_A_CALLER, answering.port, "wait" if ending == "killed" else "exit",
                          text=True)
    try:
        assert select.select([caller.stdout], [], [], WAIT)[0], "the caller printed no worker"
        worker = int(caller.stdout.readline())
        if ending == "killed":
            caller.kill()
        caller.wait(WAIT)
        deadline = time.monotonic() + WAIT
        while not _gone(worker) and time.monotonic() < deadline:
            time.sleep(0.01)
        assert _gone(worker)
    finally:
        caller.kill()
        caller.communicate(timeout=WAIT)


# --------------------------------------------------------------------------
# Errors
# --------------------------------------------------------------------------


def test_a_refused_connect_raises_what_the_client_raises(refused_port):
    with pytest.raises(OSError) as bare:
        HalvexClient("127.0.0.1", refused_port, None, None, None).connect()
    session = Session("127.0.0.1", refused_port, None, None, None)
    with pytest.raises(OSError) as crossed:
        session.open()
    assert (type(crossed.value), str(crossed.value), crossed.value.errno) == (
        type(bare.value), str(bare.value), errno.ECONNREFUSED)
    assert _error_of(session.call, Command.call_hold(1)) == "RuntimeError: the session is closed"
    assert _gone(session.pid)


def _unconnected():
    return HalvexClient("127.0.0.1", None, None, None, None)


def _unopened():
    return Session("127.0.0.1", None, None, None, None)


@pytest.mark.parametrize("bare, own", [
    (lambda: HalvexClient("localhost", None, None, None, None), lambda: Session("localhost", None, None, None, None)),
    (lambda: HalvexClient("127.0.0.1", 70000, None, None, None), lambda: Session("127.0.0.1", 70000, None, None, None)),
    (lambda: HalvexClient("127.0.0.1", None, None, 5, None), lambda: Session("127.0.0.1", None, None, 5, None)),
    (lambda: _unconnected().send_command("CallHold 1"), lambda: _unopened().send("CallHold 1")),
    (lambda: _unconnected().send_raw_command(b"x"), lambda: _unopened().send_raw(b"x")),
    (lambda: _unconnected().send_raw_command("\ud800"), lambda: _unopened().call_raw("\ud800")),
    (lambda: _unconnected().send_command(None), lambda: _unopened().send_many([Command.logout(), None])),
], ids=["address", "port", "username", "command", "message", "surrogate", "batch"])
def test_arguments_are_checked_before_anything_crosses(bare, own):
    """No worker is needed to learn of a wrong argument: the session raises
    what the client raises."""
    with pytest.raises(Exception) as expected:
        bare()
    with pytest.raises(Exception) as raised:
        own()
    assert (type(raised.value), str(raised.value)) == (type(expected.value), str(expected.value))


# The worker imports this library in place of halvex_rs: each text sent is
# an expression of the exception to raise.
FAKE_LIBRARY = '''
import sys, types

class FatalError(BaseException):
    pass

FatalError.__module__ = "builtins"

class Strange(Exception):
    pass

def oserror(text, number):
    error = OSError(text)
    error.errno = number
    return error

def fatal(text, cause):
    error = FatalError(text)
    error.__cause__ = cause
    return error

class HalvexClient:
    def __init__(self, *arguments):
        self.tag = 0
    def connect(self):
        pass
    def disconnect(self):
        pass
    def send_raw_command(self, message):
        if message != "ok":
            raise eval(message)
        self.tag += 1
        return self.tag - 1

sys.modules["halvex_rs"] = types.SimpleNamespace(client=types.SimpleNamespace(HalvexClient=HalvexClient))
'''


@pytest.fixture
def faking_library(tmp_path, monkeypatch):
    (tmp_path / "sitecustomize.py").write_text(FAKE_LIBRARY)
    monkeypatch.setenv("PYTHONPATH", os.pathsep.join(filter(None, [str(tmp_path), os.environ.get("PYTHONPATH")])))


def local_fatal_error():
    """A FatalError raised by this process's own library."""
    try:
        HalvexClient("127.0.0.1", None, None, None, None).call_hold(1)
    except BaseException as error:
        return error
    raise AssertionError("call_hold without a connection did not raise")


@pytest.mark.parametrize("raised, kind, text, number", [
    ("RuntimeError('No active connection to send message')", RuntimeError,
     "No active connection to send message", None),
    ("oserror('Failed to send message: Broken pipe (os error 32)', 32)", OSError,
     "Failed to send message: Broken pipe (os error 32)", errno.EPIPE),
    ("TypeError(\"argument 'message': 'int' object cannot be converted to 'str'\")", TypeError,
     "argument 'message': 'int' object cannot be converted to 'str'", None),
    ("ValueError('Invalid IP address: localhost')", ValueError, "Invalid IP address: localhost", None),
    ("OverflowError('out of range integral type conversion attempted')", OverflowError,
     "out of range integral type conversion attempted", None),
    ("fatal('call_hold failed: ...', RuntimeError('No active connection to send message'))",
     type(local_fatal_error()), "call_hold failed: ...", None),
    ("Strange('odd')", RuntimeError, "the worker raised sitecustomize.Strange('odd',)", None),
])
def test_every_error_crosses_with_its_class_text_and_errno(faking_library, raised, kind, text, number):
    with Session("127.0.0.1", None, None, None, None) as session:
        with pytest.raises(BaseException) as crossed:
            session.send_raw(raised)
        assert (type(crossed.value), str(crossed.value), getattr(crossed.value, "errno", None)) == (kind, text, number)
        if type(crossed.value).__name__ == "FatalError":
            assert type(crossed.value.__cause__) is RuntimeError
        assert session.send_raw("ok") == 0  # the session goes on


def test_a_batch_stops_at_its_first_error_and_names_what_it_sent(faking_library):
    with Session("127.0.0.1", None, None, None, None) as session:
        with pytest.raises(RuntimeError) as crossed:
            session.send_many(["ok", "ok", "RuntimeError('gone')", "ok"])
        assert crossed.value.args == ("gone",)
        assert crossed.value.__notes__ == [
            "halvex_session: the batch sent 2 line(s) before this error, with the tags 0 to 1"]
        assert session.send_many(["ok"]) == [2]


def test_the_library_errors_of_a_lost_connection_cross_over(answering):
    with session_for(answering) as session:
        with pytest.raises(ConnectionClosed):
            session.call_raw("Reset", WAIT)
        with pytest.raises(BaseException) as fatal:
            session.login()  # the client's login() treats a failed send as fatal
        assert type(fatal.value) is type(local_fatal_error())
        assert ": TransmissionError { type: <class 'OSError'>, value: OSError('Failed to send message: " in str(
            fatal.value)
        assert type(fatal.value.__cause__) is OSError
        with pytest.raises(OSError) as failed:
            session.send(Command.call_hold(1))
        assert failed.value.errno in (errno.EPIPE, errno.ECONNRESET)
        assert str(failed.value).startswith("Failed to send message: ")


# --------------------------------------------------------------------------
# Forks and the caller's standard output
# --------------------------------------------------------------------------


FORKING_CALLER = """
import json, os, sys
import halvex_rs
from halvex_session import Session
Command = halvex_rs.commands.Command
port = int(sys.argv[1])
with Session("127.0.0.1", port, None, None, None) as session:
    first = session.call(Command.call_hold(1), 20.0)
    read_end, write_end = os.pipe()
    child = os.fork()
    if child == 0:
        try:
            session.call(Command.call_hold(2), 20.0)
            refused = "no error"
        except RuntimeError as error:
            refused = str(error)
        session.close()  # only forgets the parent's session
        with Session("127.0.0.1", port, None, None, None) as own:
            reply = own.call(Command.call_hold(3), 20.0)
        os.write(write_end, json.dumps([refused, reply]).encode())
        os._exit(0)
    os.close(write_end)
    with os.fdopen(read_end) as pipe:
        child_saw = json.load(pipe)
    os.waitpid(child, 0)
    after = session.call(Command.call_hold(4), 20.0)
print(json.dumps({"parent": os.getpid(), "child": child, "child_saw": child_saw, "replies": [first, after]}))
"""


@forks_beside_threads
def test_a_forked_child_refuses_the_parent_session_and_opens_its_own(answering):
    done = run_python(FORKING_CALLER, answering.port, timeout=3 * WAIT)
    assert done.returncode == 0, done.stderr
    report = json.loads(done.stdout)
    parent, child = report["parent"], report["child"]
    assert report["child_saw"] == [
        f"this session belongs to process {parent}, which opened it: its worker serves that process only; "
        f"open a new session in this process ({child})",
        "OK CallHold 3 conn=2 COMMANDTAG=0"]
    assert report["replies"] == ["OK CallHold 1 conn=1 COMMANDTAG=0", "OK CallHold 4 conn=1 COMMANDTAG=1"]


OUTPUT_OF_A_CALLER = """
import os, subprocess, sys
import halvex_rs
from halvex_session import Session
before = os.fstat(1)
print("own print before", flush=True)
with Session("127.0.0.1", int(sys.argv[1]), None, None, None) as session:
    print(session.call(halvex_rs.commands.Command.call_hold(7), 20.0), flush=True)
    subprocess.run(["echo", "a subprocess's output"], check=True, timeout=20)
    print(session.call_raw("Events 1", 20.0), "/", session.next_event(20.0), flush=True)
after = os.fstat(1)
print("descriptor 1 unchanged:", (before.st_dev, before.st_ino) == (after.st_dev, after.st_ino))
"""


def test_the_callers_standard_output_is_left_alone(answering):
    done = run_python(OUTPUT_OF_A_CALLER, answering.port, timeout=3 * WAIT)
    assert done.returncode == 0, done.stderr
    assert done.stdout.decode().splitlines() == [
        "own print before",
        "OK CallHold 7 conn=1 COMMANDTAG=0",
        "a subprocess's output",
        "OK Events 1 conn=1 COMMANDTAG=1 / Event 0 conn=1",
        "descriptor 1 unchanged: True",
    ]
    assert done.stderr == b""


# --------------------------------------------------------------------------
# asyncio
# --------------------------------------------------------------------------


def run_async(coroutine):
    async def bounded():
        async with asyncio.timeout(3 * WAIT):
            return await coroutine
    return asyncio.run(bounded())


def test_asyncio_serves_concurrent_calls_and_survives_cancellation(answering):
    async def session_run():
        async with AsyncSession("127.0.0.1", answering.port, None, "alice", "secret") as session:
            replies = await asyncio.gather(*(session.call(Command.call_hold(n), WAIT) for n in range(100)))
            cancelled = [asyncio.create_task(session.call_raw(text, WAIT)) for text in ("Silent", "CallHold 5")]
            await asyncio.sleep(0)
            for task in cancelled:
                task.cancel()
            outcomes = await asyncio.gather(*cancelled, return_exceptions=True)
            after = await session.call(Command.call_hold(6), WAIT)
            events = await session.call_raw("Events 2", WAIT), [event async for event in _events_until_closed(session)]
            return replies, outcomes, after, events

    replies, outcomes, after, events = run_async(session_run())
    assert sorted(reply.split()[2] for reply in replies) == sorted(str(n) for n in range(100))
    assert all(reply.split()[3] == "conn=1" for reply in replies)
    assert [type(outcome) for outcome in outcomes] == [asyncio.CancelledError] * 2
    assert after == "OK CallHold 6 conn=1 COMMANDTAG=102"
    assert events == ("OK Events 2 conn=1 COMMANDTAG=103", ["Event 0 conn=1", "Event 1 conn=1"])


async def _events_until_closed(session):
    await session.send_raw("Close")
    async for event in session.events(WAIT):
        yield event


def test_asyncio_time_outs_and_errors(answering, refused_port):
    async def session_run():
        with pytest.raises(OSError, match="^Failed to connect: Connection refused"):
            await AsyncSession("127.0.0.1", refused_port, None, None, None).open()
        async with AsyncSession("127.0.0.1", answering.port, None, None, None) as session:
            with pytest.raises(TimeoutError, match="no reply with COMMANDTAG=0 within"):
                await session.call_raw("Silent", 0.05)
            slow = await session.send_raw("Slow")
            with pytest.raises(TimeoutError):
                await session.wait(slow, 0.05)
            return await session.wait(slow, WAIT), await session.send_many([Command.call_hold(1), "x"])

    assert run_async(session_run()) == ("OK Slow conn=1 COMMANDTAG=1", [2, 3])
