"""The client as a guest in someone else's process: other threads run while
it blocks, Ctrl-C reaches it, threads share it, it lets go of connections and
threads, its output never reaches a connection, a non-blocking standard
output and a server that never ends a line, and the
process exits cleanly around it.

Each scenario runs in a child interpreter with a time-out, so that a hang or
a crash fails the test instead of stalling the run.  The scripts report a
JSON value on standard error, on a line that starts with RESULT.
"""

import errno
import os
import re
import select
import socket
import subprocess
import threading
import time

import pytest

from conftest import (
    PRELUDE, UNDER_ADDRESS_SANITIZER, UNDER_THREAD_SANITIZER, WAIT, forks_beside_threads, reported, run_python,
    run_script, start_python,
)

MIB = 1 << 20
LINE_LIMIT = MIB


# --------------------------------------------------------------------------
# Other threads run while the client blocks


def test_server_thread_in_the_same_process_drains_a_huge_line_and_many_commands():
    value, proc = run_script(r"""
lst = listener()
received = bytearray()
ended = []
def serve():
    conn, _ = lst.accept()
    ended.append(receive_all(conn, received))
    conn.close()
server = threading.Thread(target=serve, daemon=True)
server.start()
c = client_for(lst)
c.connect()
big = "x" * (32 << 20)
first = c.send_raw_command(big)
for i in range(20000):
    c.call_hold(i)
tag = c.command_tag
c.disconnect()
server.join(120)
expected = (big + " COMMANDTAG=0\n").encode() + b"".join(
    b"CallHold %d COMMANDTAG=%d\n" % (i, i + 1) for i in range(20000))
report({"first": first, "tag": tag, "ended": ended, "same": bytes(received) == expected,
        "size": len(received)})
""")
    assert value == {"first": 0, "tag": 20001, "ended": [True], "same": True, "size": value["size"]}
    assert proc.returncode == 0


# A loopback listener whose accept queue is full: further connects wait for
# the kernel's SYN retries (minutes) instead of completing.
FULL_QUEUE = r"""
lst = listener(0)
fillers = []
for _ in range(4):
    s = socket.socket()
    s.setblocking(False)
    s.connect_ex(lst.getsockname())
    fillers.append(s)
time.sleep(0.3)
"""


def test_blocked_connect_lets_threads_run_and_yields_to_ctrl_c():
    value, proc = run_script(FULL_QUEUE + r"""
c = client_for(lst)
before = socket_descriptors()
ticker = Ticker()
interrupt_after(1.0)
start = ticker.ticks
outcome = "returned"
try:
    c.connect()
except KeyboardInterrupt:
    outcome = "KeyboardInterrupt"
except OSError as e:
    outcome = "OSError " + str(e)
ticks = ticker.ticks - start
try:
    c.send_raw_command("after")
    after = "sent"
except RuntimeError as e:
    after = str(e)
report({"outcome": outcome, "ticked": ticks > 2, "after": after, "tag": c.command_tag,
        "sockets_back": socket_descriptors() == before})
""", timeout=60)
    if value["outcome"] != "KeyboardInterrupt" and value["outcome"].startswith(("returned", "OSError")):
        pytest.skip(f"this system does not hold a connect to a full accept queue: {value['outcome']}")
    assert value == {"outcome": "KeyboardInterrupt", "ticked": True,
                     "after": "No active connection to send message", "tag": 0, "sockets_back": True}
    assert proc.returncode == 0


@pytest.mark.skipif(UNDER_THREAD_SANITIZER, reason="ThreadSanitizer holds a signal back until the "
                    "send() it arrives in returns, and this send never returns by itself")
def test_blocked_send_lets_threads_run_and_ctrl_c_gives_the_cut_connection_up():
    # The line is far larger than the socket buffers: the interrupt finds it
    # partly written, so the connection must not carry another line.
    value, proc = run_script(r"""
c, conn = connected()
c.send_raw_command("whole")
ticker = Ticker()
interrupt_after(1.0)
start = ticker.ticks
try:
    c.send_raw_command("y" * (64 << 20))
    outcome = "sent"
except KeyboardInterrupt:
    outcome = "KeyboardInterrupt"
ticks = ticker.ticks - start
try:
    c.send_raw_command("after")
    after = "sent"
except RuntimeError as e:
    after = str(e)
received = bytearray()
ended = receive_all(conn, received, limit=60)
report({"outcome": outcome, "ticked": ticks > 2, "after": after, "tag": c.command_tag, "ended": ended,
        "first_line": bytes(received).split(b"\n")[0].decode(),
        "rest_is_cut_line": set(bytes(received).split(b"\n", 1)[1]) <= {ord("y")}})
""")
    assert value == {"outcome": "KeyboardInterrupt", "ticked": True,
                     "after": "No active connection to send message", "tag": 1, "ended": True,
                     "first_line": "whole COMMANDTAG=0", "rest_is_cut_line": True}
    assert proc.returncode == 0


def test_ctrl_c_reaches_a_thread_waiting_for_a_busy_client():
    value, proc = run_script(r"""
c, conn = connected()
outcomes = []
sender = start_blocked_send(c, outcomes)
interrupt_after(0.5)
try:
    c.send_raw_command("waiting")
    outcome = "sent"
except KeyboardInterrupt:
    outcome = "KeyboardInterrupt"
# Letting go of the connection ends the blocked send.
c.disconnect()
sender.join(30)
report({"outcome": outcome, "sender": [o[0] for o in outcomes], "tag": c.command_tag,
        "sender_done": not sender.is_alive()})
""")
    assert value == {"outcome": "KeyboardInterrupt", "sender": ["OSError"], "tag": 0, "sender_done": True}
    assert proc.returncode == 0


def test_ctrl_c_reaches_print_details_waiting_for_standard_output():
    # The reader holds standard output's lock while it waits on a full pipe:
    # print_details waits for the lock with the interpreter let go, and
    # Ctrl-C ends that wait; once the pipe drains, the reader's line is whole.
    value, proc = run_script(r"""
r, w = os.pipe()
os.set_blocking(w, False)
try:
    while True:
        os.write(w, b"x" * 65536)
except BlockingIOError:
    pass
os.set_blocking(w, True)
os.dup2(w, 1)
c, conn = connected()
conn.sendall(b"held up\n")
time.sleep(0.5)        # the reader waits on the full pipe
ticker = Ticker()
interrupt_after(0.5)
start = time.monotonic()
outcome = "KeyboardInterrupt" if ended_by_ctrl_c(c.print_details) else "printed"
took = time.monotonic() - start
ticks = ticker.ticks
os.set_blocking(r, False)
drained = b""
deadline = time.monotonic() + 20
while b"held up\n" not in drained and time.monotonic() < deadline:
    try:
        drained += os.read(r, 1 << 16)
    except BlockingIOError:
        time.sleep(0.01)
report({"outcome": outcome, "took_short": took < 10, "ticked": ticks > 2,
        "reader_line": drained.lstrip(b"x").decode()})
""")
    assert value == {"outcome": "KeyboardInterrupt", "took_short": True, "ticked": True,
                     "reader_line": "Received: held up\n"}
    assert proc.returncode == 0, proc.stderr[-2000:]


def test_print_details_waits_for_a_send_in_another_thread():
    value, proc = run_script(r"""
c, conn = connected()
outcomes = []
sender = start_blocked_send(c, outcomes)
threading.Timer(0.5, c.disconnect).start()
try:
    result = ["returned", c.print_details()]
except RuntimeError as e:
    result = ["RuntimeError", str(e)]
sender.join(30)
report({"result": result, "sender": [o[0] for o in outcomes]})
""")
    assert value == {"result": ["returned", None], "sender": ["OSError"]}
    assert proc.stdout.startswith(b"HalvexClient(")
    assert proc.returncode == 0


def test_reading_the_tag_never_waits_for_a_send_in_another_thread():
    # The read runs in a thread of its own: one that waited for the blocked
    # send would still be waiting when the join gives up.
    value, proc = run_script(r"""
c, conn = connected()
c.send_raw_command("first")
outcomes = []
sender = start_blocked_send(c, outcomes)
read = []
reader = threading.Thread(target=lambda: read.append(c.command_tag), daemon=True)
reader.start()
reader.join(30)
read_while_blocked, still_blocked = list(read), sender.is_alive()
c.disconnect()
sender.join(30)
report({"read": read_while_blocked, "sender_still_blocked": still_blocked,
        "sender": [o[0] for o in outcomes], "tag": c.command_tag})
""")
    assert value == {"read": [1], "sender_still_blocked": True, "sender": ["OSError"], "tag": 1}
    assert proc.returncode == 0


def test_disconnect_from_another_thread_ends_a_send_blocked_by_a_server_that_does_not_read():
    value, proc = run_script(r"""
c, conn = connected()
outcomes = []
sender = start_blocked_send(c, outcomes)
result = c.disconnect()
sender.join(30)
received = bytearray()
ended = receive_all(conn, received, limit=60)
report({"result": result, "outcomes": outcomes, "ended": ended, "tag": c.command_tag})
""")
    message = f"Failed to send message: {os.strerror(errno.EPIPE)} (os error {errno.EPIPE})"
    assert value == {"result": None, "outcomes": [["OSError", message, errno.EPIPE]], "ended": True, "tag": 0}
    assert proc.returncode == 0


# --------------------------------------------------------------------------
# Threads sharing one client


def test_threads_share_a_client_while_one_runs_python_code_in_its_arguments():
    count = 3000
    value, proc = run_script(r"""
COUNT = %d
c, conn = connected()
received = bytearray()
server = threading.Thread(target=receive_all, args=(conn, received), daemon=True)
server.start()

class Index:
    '''An index whose conversion runs Python code and lets other threads in.'''
    def __init__(self, value):
        self.value = value
    def __index__(self):
        time.sleep(0)
        return self.value

errors = []
def converting():
    try:
        for i in range(COUNT):
            c.call_hold(Index(i))
    except BaseException as e:
        errors.append(repr(e))
def raw():
    try:
        for i in range(COUNT):
            c.send_raw_command("raw %%d" %% i)
    except BaseException as e:
        errors.append(repr(e))
threads = [threading.Thread(target=converting), threading.Thread(target=raw)]
for t in threads:
    t.start()
for t in threads:
    t.join(120)
c.disconnect()
server.join(60)
lines = bytes(received).decode().split("\n")
report({"errors": errors, "lines": lines, "tag": c.command_tag})
""" % count)
    assert value["errors"] == []
    *lines, last = value["lines"]
    assert last == ""
    texts, tags = zip(*(line.rsplit(" COMMANDTAG=", 1) for line in lines))
    assert [int(t) for t in tags] == list(range(2 * count))
    assert [t for t in texts if t.startswith("CallHold ")] == [f"CallHold {i}" for i in range(count)]
    assert [t for t in texts if t.startswith("raw ")] == [f"raw {i}" for i in range(count)]
    assert value["tag"] == 2 * count
    assert proc.returncode == 0


def test_a_callback_into_the_same_client_still_raises_already_borrowed():
    value, _ = run_script(r"""
lst = listener()
c = client_for(lst)
c.connect()
class Index:
    def __index__(self):
        try:
            c.send_raw_command("inner")
        except RuntimeError as e:
            seen.append(str(e))
        try:
            c.disconnect()
        except RuntimeError as e:
            seen.append(str(e))
        return 5
seen = []
c.call_hold(Index())
report({"seen": seen, "tag": c.command_tag})
""")
    assert value == {"seen": ["Already borrowed", "Already borrowed"], "tag": 1}


# --------------------------------------------------------------------------
# Letting go: connections, threads and descriptors


def test_closed_stdout_never_sends_output_into_the_connection(server):
    value, proc = run_script(r"""
port = %d
os.close(1)
c = HalvexClient("127.0.0.1", port, None, "alice", "secret")
c.connect()
c.print_details()
time.sleep(0.5)      # lines from the server reach the reader meanwhile
c.send_raw_command("one")
c.call_hold(7)
c.print_details()
c.disconnect()
report({"sockets": socket_descriptors()})
""" % server.port)
    peer = server.peer(0)
    peer.send(b"answer 1\nanswer 2\n" * 50)
    peer.wait_eof()
    assert peer.data() == b"one COMMANDTAG=0\nCallHold 7 COMMANDTAG=1\n"
    assert all(fd > 2 for fd in value["sockets"])
    assert proc.returncode == 0


def test_control_socket_sends_small_commands_at_once():
    value, _ = run_script(r"""
import socket as sockets
lst = listener()
c = client_for(lst)
before = set(socket_descriptors())
c.connect()
mine = sorted(set(socket_descriptors()) - before)
options = []
for fd in mine:
    s = sockets.socket(fileno=os.dup(fd))
    options.append([fd, s.getsockopt(sockets.IPPROTO_TCP, sockets.TCP_NODELAY) != 0])
    s.close()
report(options)
""")
    assert len(value) == 2  # the client's handle and the reader's
    assert all(fd > 2 and nodelay for fd, nodelay in value)


# --------------------------------------------------------------------------
# Standard output: fork, non-blocking, overlong server lines


@forks_beside_threads
def test_fork_while_the_reader_is_blocked_on_a_full_pipe_lets_the_child_print(tmp_path):
    target = tmp_path / "child-output"
    value, proc = run_script(r"""
target = %r
r, w = os.pipe()
os.dup2(w, 1)          # a pipe nobody reads: the reader blocks in a write
lst = listener()
c = HalvexClient("127.0.0.1", lst.getsockname()[1], None, "forked", None)
c.connect()
conn, _ = lst.accept()
conn.sendall(b"x" * 100 + b"\n" * 2000)
time.sleep(0.5)
pid = os.fork()
if pid == 0:
    fd = os.open(target, os.O_WRONLY | os.O_CREAT | os.O_TRUNC)
    os.dup2(fd, 1)
    c.print_details()
    os._exit(0)
deadline = time.monotonic() + 20
status = None
while time.monotonic() < deadline:
    done, status = os.waitpid(pid, os.WNOHANG)
    if done:
        break
    time.sleep(0.02)
else:
    os.kill(pid, signal.SIGKILL)
    os.waitpid(pid, 0)
    status = "hung"
report({"status": status})
""" % str(target))
    assert value == {"status": 0}
    assert target.read_text().startswith("HalvexClient(server: 127.0.0.1, ")
    assert target.read_text().endswith(", username: forked, password: hlx)\n")
    assert proc.returncode == 0


def drive_child(body, on_output, timeout, read_size=1 << 16, pause=0.0):
    """Runs a script whose standard output the test reads as it comes, in
    pieces of `read_size` with a `pause` after each; `on_output(bytes so
    far)` returns True once enough has arrived, and the child's standard
    input is then closed to let it finish."""
    proc = start_python("-c", PRELUDE + body, stdin=subprocess.PIPE)
    errors = bytearray()
    drain = threading.Thread(target=lambda: errors.extend(proc.stderr.read()), daemon=True)
    drain.start()
    output = bytearray()
    deadline = time.monotonic() + timeout
    try:
        while not on_output(output):
            left = deadline - time.monotonic()
            # A child that stops printing without ending must fail the test, not stall it.
            if left <= 0 or not select.select([proc.stdout], [], [], left)[0]:
                raise AssertionError(f"output incomplete after {timeout}s: {bytes(output[-500:])!r}")
            chunk = os.read(proc.stdout.fileno(), read_size)
            if not chunk:
                raise AssertionError(f"child ended early: {bytes(errors[-2000:])!r}")
            output += chunk
            time.sleep(pause)
        proc.stdin.close()
        proc.wait(WAIT)
        drain.join(WAIT)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait(WAIT)
    return bytes(output), bytes(errors), proc.returncode


# The server sends, closes, and the child waits for its standard input to end.
SERVE_AND_WAIT = r"""
lst = listener()
c = client_for(lst)
c.connect()
conn, _ = lst.accept()
def serve():
    for chunk in chunks():
        conn.sendall(chunk)
    conn.close()
threading.Thread(target=serve, daemon=True).start()
sys.stdin.read()
report({"maxrss_kib": resource.getrusage(resource.RUSAGE_SELF).ru_maxrss, "base_kib": base})
"""


def test_non_blocking_stdout_with_a_slow_consumer_gets_every_line():
    count = 20000
    body = r"""
base = 0
os.set_blocking(1, False)
def chunks():
    yield b"".join(b"line %%05d\n" %% i for i in range(%d))
""" % count + SERVE_AND_WAIT

    output, errors, code = drive_child(
        body, lambda out: out.endswith(b"Connection closed.\n"), timeout=120, read_size=4096, pause=0.002)
    expected = b"".join(b"Received: line %05d\n" % i for i in range(count)) + b"Connection closed.\n"
    assert output == expected
    assert reported(errors)
    assert code == 0


def test_an_endless_server_line_is_cut_skipped_and_memory_stays_bounded():
    total = 192 * MIB
    body = r"""
base = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
def chunks():
    piece = b"x" * (1 << 20)
    for _ in range(192):
        yield piece
    yield b"\nnext\n"
""" + SERVE_AND_WAIT
    output, errors, code = drive_child(
        body, lambda out: out.endswith(b"Connection closed.\n"), timeout=180)
    assert output == (b"Received: " + b"x" * LINE_LIMIT + b"\n"
                      + b"Received: next\nConnection closed.\n")
    skipped = total - LINE_LIMIT
    notes = [line for line in errors.decode().splitlines() if not line.startswith("RESULT ")]
    assert notes == [f"halvex_rs: a server line was longer than {LINE_LIMIT} bytes: "
                     f"printed cut, {skipped} bytes skipped"]
    value = reported(errors)
    # A few line buffers at most, far from the size of the line.
    assert value["maxrss_kib"] - value["base_kib"] < 64 * 1024
    assert code == 0


# --------------------------------------------------------------------------
# Exit while threads are blocked in the client


@pytest.mark.parametrize("blocked", ["send", "wait", "connect"])
def test_process_exits_cleanly_while_a_daemon_thread_is_blocked(blocked):
    setup = {
        "send": "go = lambda: c.send_raw_command('s' * (64 << 20))",
        "wait": "go = lambda: c.send_raw_command('waiting')",
        "connect": "go = c2.connect",
    }[blocked]
    value, proc = run_script(FULL_QUEUE + r"""
c, conn = connected()
c2 = client_for(lst)
threading.Thread(target=lambda: c.send_raw_command("b" * (64 << 20)), daemon=True).start()
time.sleep(0.2)
%s
threading.Thread(target=go, daemon=True).start()
time.sleep(0.3)
report("exiting")
""" % setup, timeout=60)
    assert value == "exiting"
    assert proc.returncode == 0, proc.stderr[-2000:]


def test_process_exits_cleanly_while_threads_keep_sending():
    # The server reads slowly, so sends keep waiting and taking the
    # interpreter back while the main thread exits.
    for _ in range(5):
        value, proc = run_script(r"""
c, conn = connected()
def slow_reader():
    while conn.recv(1024):
        time.sleep(0.0005)
threading.Thread(target=slow_reader, daemon=True).start()
def keep_sending():
    while True:
        c.send_raw_command("k" * 100000)
for _ in range(3):
    threading.Thread(target=keep_sending, daemon=True).start()
time.sleep(0.3)
report("exiting")
""", timeout=60)
        assert value == "exiting"
        assert proc.returncode == 0, proc.stderr[-2000:]


# --------------------------------------------------------------------------
# Error numbers


def test_connect_and_send_errors_carry_their_error_number(refused_port):
    value, _ = run_script(r"""
c = HalvexClient("127.0.0.1", %d, None, None, None)
try:
    c.connect()
except OSError as e:
    refused = [type(e).__name__, str(e), e.errno]
c, conn = connected()
conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
conn.close()
time.sleep(0.2)
failures = []
for _ in range(3):
    try:
        c.send_raw_command("after reset")
    except OSError as e:
        failures.append([type(e).__name__, e.errno])
        break
try:
    c.call_make(1, "2", None, None, None, None, None)
except BaseException as e:
    cause = e.__cause__
    fatal = [type(e).__name__, type(cause).__name__, cause.errno]
report({"refused": refused, "failures": failures, "fatal": fatal})
""" % refused_port)
    assert value["refused"] == [
        "OSError",
        f"Failed to connect: {os.strerror(errno.ECONNREFUSED)} (os error {errno.ECONNREFUSED})",
        errno.ECONNREFUSED,
    ]
    [[name, code]] = value["failures"]
    assert name == "OSError" and code in (errno.EPIPE, errno.ECONNRESET)
    name, cause, code = value["fatal"]
    assert (name, cause) == ("FatalError", "OSError") and code in (errno.EPIPE, errno.ECONNRESET)


# --------------------------------------------------------------------------
# Library calls during the exit, and threads ended by it
#
# Each scenario runs in RUNS children: the faults they catch depend on where
# the exit finds the other threads.

RUNS = 10


# Exit functions run last-registered first: one registered before the
# import runs after the library's own.
ATEXIT_BEFORE_IMPORT = r"""
import atexit, os
atexit.register(lambda: (c.print_details(), os.write(1, b"after\n")))
import halvex_rs
c = halvex_rs.client.HalvexClient("127.0.0.1", None, None, "late", None)
"""

FINALIZER = r"""
import os, weakref
import halvex_rs
c = halvex_rs.client.HalvexClient("127.0.0.1", None, None, "late", None)
class Holder:
    def __del__(self):
        c.print_details()
holder = Holder()
holder.self = holder          # a cycle: freed by the last collections of the exit
weakref.finalize(holder, lambda: os.write(1, b"after\n"))
"""


@pytest.mark.parametrize("code", [ATEXIT_BEFORE_IMPORT, FINALIZER], ids=["atexit_before_import", "finalizer"])
def test_library_calls_after_the_exit_hook_print_and_exit(code):
    for _ in range(RUNS):
        proc = run_python(code)
        assert proc.returncode == 0, proc.stderr[-2000:]
        assert sorted(proc.stdout.decode().splitlines()) == [
            "HalvexClient(server: 127.0.0.1, control_port: 1234, transport_channel_port: 1235, "
            "username: late, password: hlx)", "after"]


# Daemon threads that keep printing are parked by the exit wherever they
# take the interpreter back, some right after printing a line.
PRINTING_THREADS = r"""
import threading, time
busy = halvex_rs.client.HalvexClient("127.0.0.1", None, None, "busy", None)
def keep_printing():
    while True:
        busy.print_details()
for _ in range(3):
    threading.Thread(target=keep_printing, daemon=True).start()
time.sleep(0.1)
"""


def test_late_exit_function_prints_beside_threads_parked_by_the_exit():
    late, busy = (f"HalvexClient(server: 127.0.0.1, control_port: 1234, transport_channel_port: 1235, "
                  f"username: {name}, password: hlx)" for name in ("late", "busy"))
    for _ in range(RUNS):
        proc = run_python(ATEXIT_BEFORE_IMPORT + PRINTING_THREADS)
        assert proc.returncode == 0, proc.stderr[-2000:]
        lines = proc.stdout.decode().splitlines()
        assert set(lines) == {late, busy, "after"} and lines.count(late) == 1


def test_late_exit_function_does_not_wait_for_a_client_held_by_a_parked_thread():
    # The exit ends the blocked send, and the sending thread is parked while
    # it holds the client: a later exit function's call must not wait for it.
    late = r"""
import atexit
def late():
    try:
        c.disconnect()
        report("disconnected")
    except RuntimeError as e:
        report(str(e))
atexit.register(late)
"""
    for _ in range(RUNS):
        proc = run_python(late + PRELUDE + r"""
c, conn = connected()
outcomes = []
start_blocked_send(c, outcomes)
""")
        assert reported(proc.stderr) in ("Already borrowed", "disconnected")
        assert proc.returncode == 0, proc.stderr[-2000:]


INDEX_AT_EXIT = r"""
class Endless:
    '''An index whose conversion keeps running Python code.'''
    def __index__(self):
        while True:
            time.sleep(0.001)
lst = listener()
c = client_for(lst)
c.connect()
threading.Thread(target=c.call_hold, args=(Endless(),), daemon=True).start()
time.sleep(0.2)
report("exiting")
"""

WAIT_AFTER_ATEXIT_CLEARED = r"""
import atexit
c, conn = connected()
threading.Thread(target=lambda: c.send_raw_command("b" * (64 << 20)), daemon=True).start()
time.sleep(0.2)
threading.Thread(target=lambda: c.send_raw_command("waiting"), daemon=True).start()
time.sleep(0.2)
atexit._clear()
report("exiting")
"""


@pytest.mark.parametrize("body", [
    INDEX_AT_EXIT,
    # Unmarked, the exit ends a waiter that takes the interpreter back as
    # the teardown begins, deep inside the library's frames; AddressSanitizer
    # reports its own write to the alternate signal stack during that unwind.
    pytest.param(WAIT_AFTER_ATEXIT_CLEARED, marks=pytest.mark.skipif(
        UNDER_ADDRESS_SANITIZER, reason="AddressSanitizer reports its own sigaltstack write in a forced unwind")),
], ids=["daemon_thread_inside_index", "waiting_thread_without_the_exit_hook"])
def test_thread_ended_by_the_exit_inside_the_library_does_not_abort_it(body):
    # The interpreter ends such a thread with a forced unwind through the
    # library's frames.
    for _ in range(RUNS):
        value, proc = run_script(body, timeout=60)
        assert value == "exiting"
        assert proc.returncode == 0, proc.stderr[-2000:]


# --------------------------------------------------------------------------
# Replies at exit


def exit_after_report(lst, connect):
    """(seconds from the child's last report to its exit, bytes the server
    received, whether the client's side ended) for a child that connects to
    `lst` and sends one line, or, without `connect`, only reports."""
    proc = start_python("-c", PRELUDE + (r"""
c = HalvexClient("127.0.0.1", %d, None, None, None)
c.connect()
c.send_raw_command("hello")
""" % lst.getsockname()[1] if connect else "") + "report(time.monotonic())\n")
    conn = None
    received = bytearray()
    ended = False
    try:
        if connect:
            conn, _ = lst.accept()
            conn.settimeout(WAIT)
            ended = receive_all_from(conn, received)
        stdout, stderr = proc.communicate(timeout=WAIT)
        exited = time.monotonic()
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait(WAIT)
        if conn is not None:
            conn.close()
    assert proc.returncode == 0, stderr[-2000:]
    return exited - reported(stderr), bytes(received), ended


def test_exit_waits_a_bounded_time_for_a_server_that_never_closes():
    # The server (this process) never answers or closes: the exit lets go of
    # the connection and gives up after its bound of one second.  An exit
    # without a connection, measured alike, is what the interpreter itself
    # takes (much longer under a sanitizer or an emulator).
    with socket.create_server(("127.0.0.1", 0)) as lst:
        plain, _, _ = exit_after_report(lst, connect=False)
        took, received, ended = exit_after_report(lst, connect=True)
    assert ended and received == b"hello COMMANDTAG=0\n"  # the exit ended the client's side
    assert took < plain + 1 + 1


def receive_all_from(conn, into):
    try:
        while chunk := conn.recv(1 << 16):
            into += chunk
        return True
    except OSError:
        return False


RESET_CASES = {
    "partial_line": (r'b"first\nlast words"', "Received: first\nReceived: last words\nConnection closed.\n", None),
    "long_line": ("b'y' * ((1 << 20) + 10)", "Received: " + "y" * LINE_LIMIT + "\nConnection closed.\n",
                  # A reset may discard what the server had not sent yet:
                  # the rest is counted as far as it arrived.
                  f"halvex_rs: a server line was longer than {LINE_LIMIT} bytes: "
                  r"printed cut, ([1-9]|10) bytes skipped\n"),
}


@pytest.mark.parametrize("sent, printed, report_pattern", RESET_CASES.values(), ids=RESET_CASES.keys())
def test_reset_after_a_partial_line_prints_it(sent, printed, report_pattern):
    for _ in range(RUNS):
        value, proc = run_script(r"""
c, conn = connected()
conn.sendall(%s)
time.sleep(0.5)
conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
conn.close()
time.sleep(0.3)
report("done")
""" % sent)
        assert value == "done"
        assert proc.stdout.decode() == printed
        notes = "".join(line + "\n" for line in proc.stderr.decode().splitlines() if not line.startswith("RESULT "))
        assert re.fullmatch(report_pattern, notes) if report_pattern else notes == ""


# --------------------------------------------------------------------------
# Forks


@forks_beside_threads
def test_children_forked_while_threads_print_details_all_exit():
    value, proc = run_script(r"""
devnull = os.open(os.devnull, os.O_WRONLY)
os.dup2(devnull, 1)
c = HalvexClient("127.0.0.1", None, None, None, None)
stop = False
def keep_printing():
    while not stop:
        c.print_details()
threads = [threading.Thread(target=keep_printing, daemon=True) for _ in range(2)]
for t in threads:
    t.start()
statuses = []
for _ in range(10):
    time.sleep(0.02)
    pid = os.fork()
    if pid == 0:
        sys.exit(0)   # the interpreter's normal exit, with the library's exit hook
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            statuses.append(os.waitstatus_to_exitcode(status))
            break
        time.sleep(0.01)
    else:
        os.kill(pid, signal.SIGKILL)
        os.waitpid(pid, 0)
        statuses.append("hung")
stop = True
report(statuses)
""")
    assert value == [0] * 10
    assert proc.returncode == 0


# --------------------------------------------------------------------------
# A pending connect


def test_pending_connect_holds_nothing_up_and_disconnect_cancels_it():
    for _ in range(5):
        value, proc = run_script(FULL_QUEUE + r"""
import errno
c = client_for(lst)
outcomes = []
def connect():
    try:
        c.connect()
        outcomes.append("connected")
    except OSError as e:
        outcomes.append([str(e), e.errno])
connecting = threading.Thread(target=connect, daemon=True)
connecting.start()
time.sleep(0.3)
took = {}
start = time.monotonic()
tag = c.command_tag
took["command_tag"] = time.monotonic() - start
start = time.monotonic()
c.print_details()
took["print_details"] = time.monotonic() - start
start = time.monotonic()
result = c.disconnect()
connecting.join(20)
took["cancel"] = time.monotonic() - start
try:
    c.disconnect()
    again = "None"
except RuntimeError as e:
    again = str(e)
report({"tag": tag, "result": result, "outcomes": outcomes, "again": again,
        "slow": [name for name, t in took.items() if t > 5], "connected": outcomes == ["connected"]})
""", timeout=60)
        if value["connected"]:
            pytest.skip("this system does not hold a connect to a full accept queue")
        message = f"Failed to connect: {os.strerror(errno.ECONNABORTED)} (os error {errno.ECONNABORTED})"
        assert value == {"tag": 0, "result": None, "outcomes": [[message, errno.ECONNABORTED]],
                         "again": "No active connection to disconnect", "slow": [], "connected": False}
        assert "Connection closed." not in proc.stdout.decode()  # no reader started
        assert proc.returncode == 0


def test_asyncio_recipe_cancels_a_pending_connect():
    value, proc = run_script(FULL_QUEUE + r"""
import asyncio
c = client_for(lst)
async def connect(client):
    try:
        await asyncio.to_thread(client.connect)
    except asyncio.CancelledError:
        client.disconnect()
        raise
async def main():
    task = asyncio.create_task(connect(c))
    await asyncio.sleep(0.3)
    task.cancel()
    try:
        await task
        return "connected"
    except asyncio.CancelledError:
        return "cancelled"
start = time.monotonic()
outcome = asyncio.run(main())   # waits for the worker thread: it must have ended
report({"outcome": outcome, "quick": time.monotonic() - start < 10})
""", timeout=60)
    if value["outcome"] == "connected":
        pytest.skip("this system does not hold a connect to a full accept queue")
    assert value == {"outcome": "cancelled", "quick": True}
    assert proc.returncode == 0
