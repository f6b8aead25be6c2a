"""A connection's life in a process: it belongs to the process that opened
it, letting go always ends the client's stream, the exit lets go only after
the interpreter has run the program's own late code, a forked child never
hangs, and Ctrl-C always ends a wait for standard output.

Every scenario runs in a child interpreter with a time-out (conftest's
run_script), so a hang fails the test instead of stalling the run.
"""

import os
import select
import socket
import threading
import time

import pytest

from conftest import PRELUDE, WAIT, forks_beside_threads, reported, run_python, run_script, start_python

# The ways a Python program forks: each must leave the parent's connections
# the parent's alone.
FORKS = {
    "os_fork": """
pid = os.fork()
if pid == 0:
    os._exit(0)
os.waitpid(pid, 0)
""",
    "multiprocessing_fork": """
import multiprocessing
worker = multiprocessing.get_context("fork").Process(target=int)
worker.start()
worker.join(20)
""",
    "subprocess_preexec_fn": """
import subprocess
subprocess.run(["true"], preexec_fn=lambda: None, timeout=20)
""",
}


def fork_code(kind):
    return "\n".join("    " + line for line in FORKS[kind].strip().splitlines())


# --------------------------------------------------------------------------
# Letting go after a fork


@forks_beside_threads
@pytest.mark.parametrize("fork", FORKS, ids=FORKS.keys())
def test_after_a_fork_disconnect_still_ends_the_stream_and_replies_are_printed(fork):
    start = time.monotonic()
    value, proc = run_script(r"""
c, conn = connected()
c.send_raw_command("Logout")
def fork():
%s
fork()
c.disconnect()
conn.settimeout(5)
received = b""
try:
    while chunk := conn.recv(1 << 16):
        received += chunk
    ended = True
except socket.timeout:
    ended = False
conn.sendall(b"OK Logout COMMANDTAG=0\n")
conn.close()
report({"ended": ended, "received": received.decode()})
""" % fork_code(fork), timeout=60)
    took = time.monotonic() - start
    assert value == {"ended": True, "received": "Logout COMMANDTAG=0\n"}
    assert proc.stdout.decode() == "Received: OK Logout COMMANDTAG=0\nConnection closed.\n"
    assert proc.returncode == 0, proc.stderr[-2000:]
    assert took < 5 + WAIT / 2  # the server's close ends the exit's wait at once


@forks_beside_threads
@pytest.mark.parametrize("fork", FORKS, ids=FORKS.keys())
def test_after_a_fork_disconnect_from_another_thread_ends_a_blocked_send(fork):
    value, proc = run_script(r"""
c, conn = connected()
outcomes = []
sender = start_blocked_send(c, outcomes)
def fork():
%s
fork()
c.disconnect()
sender.join(10)
report({"outcomes": [o[0] for o in outcomes], "sender_ended": not sender.is_alive()})
""" % fork_code(fork), timeout=60)
    assert value == {"outcomes": ["OSError"], "sender_ended": True}
    assert proc.returncode == 0, proc.stderr[-2000:]


# --------------------------------------------------------------------------
# A forked child's clients


@forks_beside_threads
def test_a_forked_child_is_not_connected_and_opens_its_own_connection(tmp_path):
    printed = tmp_path / "child.out"
    value, proc = run_script(r"""
lst = listener()
c = client_for(lst)
c.connect()
conn, _ = lst.accept()
c.send_raw_command("Login")
c.send_raw_command("Ping")
r, w = os.pipe()
pid = os.fork()
if pid == 0:
    outcomes = {"tag": c.command_tag}
    def attempt(name, call):
        try:
            call()
            outcomes[name] = "returned"
        except BaseException as e:
            outcomes[name] = [type(e).__name__, str(e)]
    attempt("send", lambda: c.send_raw_command("child"))
    attempt("method", lambda: c.call_hold(7))
    attempt("disconnect", c.disconnect)
    os.dup2(os.open(%r, os.O_WRONLY | os.O_CREAT), 1)   # where this process's own reader prints
    c.connect()
    outcomes["sent"] = c.send_raw_command("child own")
    os.write(w, json.dumps(outcomes).encode())
    time.sleep(0.5)
    sys.exit(0)
lst.settimeout(5)
child_conn, _ = lst.accept()
status = os.waitpid(pid, 0)[1]
child = json.loads(os.read(r, 4000))
c.send_raw_command("parent after")
conn.settimeout(5)
parent_lines = b""
while parent_lines.count(b"\n") < 3:
    parent_lines += conn.recv(1 << 16)
child_conn.settimeout(5)
report({"status": status, "child": child, "parent": parent_lines.decode().splitlines(),
        "child_line": child_conn.recv(1 << 16).decode()})
""" % str(printed), timeout=60)
    assert value["status"] == 0
    assert value["child"] == {
        "tag": 2,
        "send": ["RuntimeError", "No active connection to send message"],
        "method": ["FatalError", "call_hold failed: TransmissionError { type: <class 'RuntimeError'>, "
                   "value: RuntimeError('No active connection to send message'), traceback: None }"],
        "disconnect": ["RuntimeError", "No active connection to disconnect"],
        "sent": 2,
    }
    assert value["parent"] == ["Login COMMANDTAG=0", "Ping COMMANDTAG=1", "parent after COMMANDTAG=2"]
    assert value["child_line"] == "child own COMMANDTAG=2\n"
    # The child's reader printed the end of the child's own connection, in
    # the child (the parent closed the server's side when it reported).
    assert printed.read_text() in ("", "Connection closed.\n")
    assert proc.returncode == 0, proc.stderr[-2000:]


# What a child may do with the client it inherited, and what the child
# prints; none of it reaches the parent's connection, which the server must
# not see end.
IN_CHILD = {
    "drops_it": ("del c; gc.collect()", ""),
    "disconnects": ("try:\n        c.disconnect()\n    except RuntimeError:\n        pass", ""),
    # The child's own connection, whose end its own reader prints.
    "connects_again": ("c.connect(); lst.accept()[0].close()", "Connection closed.\n"),
    "sends": ("try:\n        c.send_raw_command('child')\n    except RuntimeError:\n        pass", ""),
    "is_killed": ("os.kill(os.getpid(), signal.SIGKILL)", ""),
}


@forks_beside_threads
@pytest.mark.parametrize("action, child_prints", IN_CHILD.values(), ids=IN_CHILD.keys())
def test_nothing_a_child_does_reaches_the_parents_connection(action, child_prints):
    value, proc = run_script(r"""
import gc
lst = listener()
c = client_for(lst)
c.connect()
conn, _ = lst.accept()
pid = os.fork()
if pid == 0:
    %s
    sys.exit(0)
os.waitpid(pid, 0)
c.send_raw_command("parent after")
conn.settimeout(5)
report(conn.recv(1 << 16).decode())
conn.sendall(b"still here\n")
time.sleep(0.2)
""" % action, timeout=60)
    assert value == "parent after COMMANDTAG=0\n"
    assert proc.stdout.decode() == child_prints + "Received: still here\nConnection closed.\n"
    assert proc.returncode == 0, proc.stderr[-2000:]


@forks_beside_threads
def test_a_fork_during_a_blocked_send_leaves_the_wire_whole():
    value, proc = run_script(r"""
c, conn = connected()
outcomes = []
size = 64 << 20
sender = threading.Thread(target=lambda: outcomes.append(c.send_raw_command("z" * size)), daemon=True)
sender.start()
time.sleep(0.5)        # the send is blocked: the server does not read
r, w = os.pipe()
pid = os.fork()
if pid == 0:
    result = []
    for call in (lambda: c.send_raw_command("child"), c.disconnect):
        try:
            call()
            result.append("returned")
        except RuntimeError as e:
            result.append(str(e))
    os.write(w, json.dumps([c.command_tag] + result).encode())
    os._exit(0)
os.waitpid(pid, 0)
child = json.loads(os.read(r, 1000))
received = bytearray()
conn.settimeout(60)
while len(received) < size + 14:
    chunk = conn.recv(1 << 20)
    if not chunk:
        break
    received += chunk
sender.join(60)
conn.settimeout(0.5)
try:
    extra = conn.recv(1 << 16)
except socket.timeout:
    extra = b""
report({"child": child, "outcomes": outcomes,
        "whole": bytes(received) == b"z" * size + b" COMMANDTAG=0\n", "extra": extra.decode()})
""", timeout=120)
    assert value == {"child": [0, "No active connection to send message", "No active connection to disconnect"],
                     "outcomes": [0], "whole": True, "extra": ""}
    assert proc.returncode == 0, proc.stderr[-2000:]


# --------------------------------------------------------------------------
# The exit lets go last


class AnsweringServer:
    """Answers every line "OK <line>" and closes when the client's side ends,
    like a server that answers what it owes; records what each connection
    sent.  Runs in the test's process: the child's own threads no longer run
    at the end of its exit."""

    def __init__(self):
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.listener.settimeout(WAIT)
        self.port = self.listener.getsockname()[1]
        self.received = []
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    def _serve(self):
        try:
            conn, _ = self.listener.accept()
        except OSError:
            return
        with conn:
            conn.settimeout(WAIT)
            data = b""
            try:
                while chunk := conn.recv(1 << 16):
                    data += chunk
                    *lines, data = data.split(b"\n")
                    for line in lines:
                        self.received.append(line.decode())
                        conn.sendall(b"OK " + line + b"\n")
            except OSError:
                pass

    def join(self):
        self._thread.join(WAIT)
        self.listener.close()
        return self.received


LATE_CALLS = r"""
def late():
    c.logout()
    c.quit()
"""

LATE = {
    "atexit_before_import": ("import atexit\natexit.register(lambda: late())\n", ""),
    "weakref_finalize": ("", "import weakref\nclass Holder: pass\nholder = Holder()\n"
                             "weakref.finalize(holder, lambda: late())\n"),
    "del_at_teardown": ("", "class Holder:\n    def __del__(self):\n        late()\nholder = Holder()\n"),
    "connection_opened_late": ("import atexit\natexit.register(lambda: late_connection())\n", ""),
}


@pytest.mark.parametrize("before_import, after_connect", LATE.values(), ids=LATE.keys())
def test_late_code_at_exit_reaches_the_server_and_its_replies_are_printed(before_import, after_connect):
    server = AnsweringServer()
    late_connection = "late_connection()" in before_import
    proc = run_python(before_import + PRELUDE + LATE_CALLS + r"""
def late_connection():
    global c
    c = HalvexClient("127.0.0.1", %d, None, None, None)
    c.connect()
    late()
if not %r:
    c = HalvexClient("127.0.0.1", %d, None, None, None)
    c.connect()
""" % (server.port, late_connection, server.port) + after_connect)
    received = server.join()
    assert proc.returncode == 0, proc.stderr[-2000:]
    assert received == ["Logout COMMANDTAG=0", "Quit COMMANDTAG=1"]
    assert proc.stdout.decode() == ("Received: OK Logout COMMANDTAG=0\nReceived: OK Quit COMMANDTAG=1\n"
                                    "Connection closed.\n")


# --------------------------------------------------------------------------
# A child never hangs


@forks_beside_threads
def test_a_child_forked_by_a_daemon_thread_during_the_exit_does_not_hang():
    # The exit function registered before the import runs after the
    # library's mark of the exit: a daemon thread forks meanwhile, and the
    # child's first call that waits must return.
    proc = run_python(r"""
import atexit, time
atexit.register(lambda: time.sleep(1.0))
""" + PRELUDE + r"""
lst = listener()
def forker():
    time.sleep(0.3)          # inside the exit by now
    try:
        pid = os.fork()
    except RuntimeError as e:   # some interpreters refuse to fork while they exit
        report(["refused", str(e)])
        return
    if pid == 0:
        c = client_for(lst)
        c.connect()          # releases the interpreter and takes it back
        c.send_raw_command("from the child")
        report("child done")
        os._exit(0)
    os.waitpid(pid, 0)
threading.Thread(target=forker, daemon=True).start()
""", timeout=60)
    value = reported(proc.stderr)
    if value != "child done" and value[0] == "refused":
        pytest.skip(f"this interpreter does not fork during its exit: {value[1]}")
    assert value == "child done"
    assert proc.returncode == 0, proc.stderr[-2000:]


# --------------------------------------------------------------------------
# Ctrl-C ends a write to standard output, even in the middle of its line


def test_ctrl_c_ends_print_details_with_part_of_its_line_out_and_the_next_line_starts_anew():
    name = "u" * (1 << 20)     # far more than a pipe takes
    proc = start_python("-c", PRELUDE + r"""
c = HalvexClient("127.0.0.1", None, None, "u" * (1 << 20), None)   # the name above
interrupt_after(0.5)
start = time.monotonic()
outcome = "KeyboardInterrupt" if ended_by_ctrl_c(c.print_details) else "returned"
report({"outcome": outcome, "took": time.monotonic() - start})
HalvexClient("127.0.0.1", None, None, "next", None).print_details()
""")
    try:
        stderr = b""
        deadline = time.monotonic() + WAIT
        while b"RESULT " not in stderr or not stderr.endswith(b"\n"):
            assert time.monotonic() < deadline, "the child reported nothing in time"
            ready, _, _ = select.select([proc.stderr], [], [], 1)
            if ready:
                chunk = os.read(proc.stderr.fileno(), 1 << 16)
                assert chunk, "the child ended without reporting"
                stderr += chunk
        value = reported(stderr)
        stdout, _ = proc.communicate(timeout=WAIT)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait(WAIT)
    assert value["outcome"] == "KeyboardInterrupt" and value["took"] < 1.5
    first, second, rest = stdout.decode().split("\n")
    full = "HalvexClient(server: 127.0.0.1, control_port: 1234, transport_channel_port: 1235, username: " + name
    assert 0 < len(first) < len(full) and full.startswith(first)
    assert second == ("HalvexClient(server: 127.0.0.1, control_port: 1234, transport_channel_port: 1235, "
                      "username: next, password: hlx)") and rest == ""
    assert proc.returncode == 0
