"""Shared fixtures: a loopback TCP server and child interpreters.

The client's reader thread writes to file descriptor 1 from its own thread, so
anything that checks printed lines runs the client in a child interpreter and
reads the child's standard output.  Every wait below has a time-out.
"""

import json
import os
import signal
import socket
import struct
import subprocess
import sys
import threading
import time

import pytest

WAIT = 20.0  # seconds; upper bound for any single wait on the network or a child

# A shell without job control starts a background command (`cmd &`) with
# Ctrl-C ignored, and an ignored signal stays ignored across exec: every
# child interpreter of the suite would ignore the SIGINT that the Ctrl-C
# tests send.  A handled one is reset to the default in each child.
if signal.getsignal(signal.SIGINT) == signal.SIG_IGN:
    signal.signal(signal.SIGINT, signal.default_int_handler)
LIFETIME = 900.0  # seconds; a server thread gives up after this long in any case

# scripts/tsan runs the suite with ThreadSanitizer's runtime preloaded.
UNDER_THREAD_SANITIZER = "libtsan" in os.environ.get("LD_PRELOAD", "")

# scripts/sanitize preloads AddressSanitizer's runtime.  The one this
# machine's compilers ship takes none of its locks around fork(): a child
# forked while another thread (a reader starting or ending, a thread that
# allocates) is inside the sanitizer's allocator waits for that lock for
# ever (seen as a futex wait inside the allocator's address range).  Tests
# that fork beside running threads are left to the other runs, which include
# ThreadSanitizer's: its runtime does lock around fork().
UNDER_ADDRESS_SANITIZER = "libasan" in os.environ.get("LD_PRELOAD", "")
forks_beside_threads = pytest.mark.skipif(
    UNDER_ADDRESS_SANITIZER,
    reason="AddressSanitizer's runtime takes no lock around fork(): a child can wait for ever on its allocator")

# Counting a process's threads: a sanitizer or an emulator may start a
# helper thread of its own together with the process's first thread, so a
# baseline is taken once a first thread has come and gone (joining it is not
# enough: the system thread ends a little later).
FIRST_THREAD_DONE = """
import os, threading, time
_first = []
_t = threading.Thread(target=lambda: _first.append(threading.get_native_id()))
_t.start()
_t.join()
_end = time.monotonic() + 10
while os.path.exists("/proc/self/task/%d" % _first[0]) and time.monotonic() < _end:
    time.sleep(0.01)
"""


# --------------------------------------------------------------------------
# Loopback server
# --------------------------------------------------------------------------


class Peer:
    """One accepted connection: records what the client sent, can answer."""

    def __init__(self, sock):
        self.sock = sock
        self._cond = threading.Condition()
        self._data = bytearray()
        self._newlines = 0
        self._eof = False  # the client's side closed (or the read failed)
        self._closing = False  # we closed or reset it ourselves
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        # Closing wakes the receiving thread through shutdown(); the time-out
        # only bounds each receive and each send (sendall shares it).
        self.sock.settimeout(WAIT)
        self._thread = threading.Thread(target=self._receive, daemon=True)
        self._thread.start()

    def _receive(self):
        end = time.monotonic() + LIFETIME
        while time.monotonic() < end:
            with self._cond:
                if self._closing:
                    break
            try:
                chunk = self.sock.recv(1 << 16)
            except socket.timeout:
                continue
            except OSError:
                chunk = b""
            with self._cond:
                if not chunk:
                    self._eof = True
                    self._cond.notify_all()
                    break
                self._data += chunk
                self._newlines += chunk.count(b"\n")
                self._cond.notify_all()

    def _wait(self, predicate, timeout, what):
        deadline = time.monotonic() + timeout
        with self._cond:
            while not predicate():
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    raise AssertionError(
                        f"timed out after {timeout}s waiting for {what}; "
                        f"received so far: {bytes(self._data[-300:])!r}"
                    )
                self._cond.wait(remaining)

    def data(self):
        """Every byte received so far."""
        with self._cond:
            return bytes(self._data)

    def wait_lines(self, count, timeout=WAIT):
        """Wait until `count` line feeds have arrived; return all bytes so far."""
        self._wait(lambda: self._newlines >= count, timeout, f"{count} lines")
        return self.data()

    def wait_eof(self, timeout=WAIT):
        """Wait until the client's side of the connection is closed."""
        self._wait(lambda: self._eof, timeout, "the client to close")

    @property
    def saw_eof(self):
        with self._cond:
            return self._eof and not self._closing

    def send(self, data):
        self.sock.sendall(data)

    def _shut(self, linger_zero):
        with self._cond:
            if self._closing:
                return
            self._closing = True
        try:
            if linger_zero:
                self.sock.setsockopt(
                    socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0)
                )
                # Wakes our receiving thread without sending anything.
                self.sock.shutdown(socket.SHUT_RD)
            else:
                self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self._thread.join(WAIT)
        self.sock.close()

    def close(self):
        """Orderly close (FIN)."""
        self._shut(linger_zero=False)

    def reset(self):
        """Abortive close: SO_LINGER with zero linger, then close (RST)."""
        self._shut(linger_zero=True)


GREETING = b"hello\n"


def _close_after_client(sock):
    """Greets the client, reads until it ends its side, then closes."""
    sock.settimeout(WAIT)
    end = time.monotonic() + LIFETIME
    try:
        sock.sendall(GREETING)
        while sock.recv(4096) and time.monotonic() < end:
            pass
    except OSError:
        pass
    sock.close()


class LoopbackServer:
    """A listening socket on a loopback address with an accepting thread.

    on_accept: "keep" records each connection as a Peer; "close" closes every
    connection as soon as it is accepted; "close_after_client" sends each
    connection GREETING, reads until the client has ended its side and only
    then closes it, the way a server that waits for its client to finish does.
    """

    def __init__(self, host="127.0.0.1", on_accept="keep"):
        family = socket.AF_INET6 if ":" in host else socket.AF_INET
        self.host = host
        self.on_accept = on_accept
        self._listener = socket.socket(family, socket.SOCK_STREAM)
        self._listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self._listener.bind((host, 0))
        self._listener.listen(256)
        self._listener.settimeout(0.5)
        self.port = self._listener.getsockname()[1]
        self._cond = threading.Condition()
        self._peers = []
        self.accepted = 0
        self._stopping = False
        self._thread = threading.Thread(target=self._accept, daemon=True)
        self._thread.start()

    def _accept(self):
        end = time.monotonic() + LIFETIME
        while time.monotonic() < end:
            with self._cond:
                if self._stopping:
                    break
            try:
                sock, _ = self._listener.accept()
            except socket.timeout:
                continue
            except OSError:
                break
            with self._cond:
                self.accepted += 1
                if self.on_accept == "close":
                    sock.close()
                elif self.on_accept == "close_after_client":
                    threading.Thread(target=_close_after_client, args=(sock,), daemon=True).start()
                else:
                    self._peers.append(Peer(sock))
                self._cond.notify_all()

    def peer(self, index=0, timeout=WAIT):
        """The `index`-th accepted connection, waiting for it if need be."""
        deadline = time.monotonic() + timeout
        with self._cond:
            while len(self._peers) <= index:
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    raise AssertionError(f"connection {index} was never accepted")
                self._cond.wait(remaining)
            return self._peers[index]

    def wait_accepted(self, count, timeout=WAIT):
        deadline = time.monotonic() + timeout
        with self._cond:
            while self.accepted < count:
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    raise AssertionError(f"only {self.accepted} of {count} accepted")
                self._cond.wait(remaining)

    @property
    def peers(self):
        with self._cond:
            return list(self._peers)

    def stop_listening(self):
        """Stop accepting: later connection attempts are refused."""
        with self._cond:
            self._stopping = True
        try:
            self._listener.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self._thread.join(WAIT)
        self._listener.close()

    def stop(self):
        self.stop_listening()
        for peer in self.peers:
            peer.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


def _thread_count():
    return len(os.listdir("/proc/self/task"))


@pytest.fixture(autouse=True)
def readers_finish_within_the_test():
    """Waits (briefly) for threads a test started to end.

    A client connected in this process keeps a reader thread that prints
    "Connection closed." once its server has gone, which happens in the
    server fixture's teardown.  Waiting here, while pytest still captures
    descriptor 1, keeps those lines out of pytest's own output.
    """
    before = _thread_count()
    yield
    deadline = time.monotonic() + 2.0
    while _thread_count() > before and time.monotonic() < deadline:
        time.sleep(0.005)


def ipv6_loopback_available():
    try:
        with socket.socket(socket.AF_INET6, socket.SOCK_STREAM) as s:
            s.bind(("::1", 0))
        return True
    except OSError:
        return False


@pytest.fixture
def make_server():
    """Factory: make_server(host="127.0.0.1", on_accept="keep")."""
    servers = []

    def make(host="127.0.0.1", on_accept="keep"):
        if ":" in host and not ipv6_loopback_available():
            pytest.skip("IPv6 loopback is not available")
        server = LoopbackServer(host, on_accept)
        servers.append(server)
        return server

    yield make
    for server in servers:
        server.stop()


@pytest.fixture
def server(make_server):
    return make_server()


@pytest.fixture
def refused_port():
    """A loopback port that refuses connections: bound, never listening."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        yield s.getsockname()[1]


# --------------------------------------------------------------------------
# Child interpreters
# --------------------------------------------------------------------------


def start_python(*argv, stdin=subprocess.DEVNULL, env=None, text=False):
    """Start a fresh interpreter with `argv`; its output goes to pipes.

    Every child interpreter of the suite starts here.
    """
    return subprocess.Popen(
        [sys.executable, *map(str, argv)],
        stdin=stdin,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        env=env,
        text=text,
    )


def complete(proc, timeout):
    """Wait for `proc` to end and collect its output; a child still running
    after `timeout` is killed and the wait fails."""
    try:
        stdout, stderr = proc.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.communicate(timeout=WAIT)
        raise
    return subprocess.CompletedProcess(proc.args, proc.returncode, stdout, stderr)


def run_python(code, *args, timeout=60, env=None):
    """Run `code` in a fresh interpreter; return the CompletedProcess (bytes)."""
    return complete(start_python("-c", code, *args, env=env), timeout)


# Scripts run by run_script start with these helpers, and report their
# value with report(): a JSON value on standard error, on a RESULT line.
PRELUDE = r"""
import json, os, resource, signal, socket, sys, threading, time
import halvex_rs
HalvexClient = halvex_rs.client.HalvexClient

def report(value):
    os.write(2, ("RESULT " + json.dumps(value) + "\n").encode())

def listener(backlog=16):
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    s.listen(backlog)
    return s

def client_for(lst):
    return HalvexClient("127.0.0.1", lst.getsockname()[1], None, None, None)

def connected():
    '''A connected client and the server's end of its connection.'''
    lst = listener()
    c = client_for(lst)
    c.connect()
    conn, _ = lst.accept()
    return c, conn

def start_blocked_send(c, outcomes):
    '''A thread whose send waits on a server that does not read; it notes
    how the send ended as [type, message, errno].'''
    def send():
        try:
            c.send_raw_command("z" * (64 << 20))
        except BaseException as e:
            outcomes.append([type(e).__name__, str(e), getattr(e, "errno", None)])
    thread = threading.Thread(target=send, daemon=True)
    thread.start()
    time.sleep(0.5)
    return thread

def receive_all(conn, into, limit=120):
    '''Reads until the peer ends its side; True when it did within `limit` s.'''
    conn.settimeout(limit)
    try:
        while True:
            chunk = conn.recv(1 << 20)
            if not chunk:
                return True
            into += chunk
    except OSError:
        return False

class Ticker:
    '''A thread that counts while it can run.'''
    def __init__(self):
        self.ticks = 0
        self.stop = False
        threading.Thread(target=self._run, daemon=True).start()
    def _run(self):
        while not self.stop:
            self.ticks += 1
            time.sleep(0.005)

def interrupt_after(seconds):
    threading.Timer(seconds, os.kill, (os.getpid(), signal.SIGINT)).start()

def ended_by_ctrl_c(call):
    '''Runs `call`; True when Ctrl-C (KeyboardInterrupt) ended it.'''
    try:
        call()
        return False
    except KeyboardInterrupt:
        return True

def socket_descriptors():
    fds = []
    for name in os.listdir("/proc/self/fd"):
        try:
            if os.readlink("/proc/self/fd/" + name).startswith("socket:"):
                fds.append(int(name))
        except OSError:
            pass
    return sorted(fds)
"""


def run_script(body, timeout=120, env=None):
    """Runs PRELUDE + body in a child; returns (reported value, process)."""
    proc = run_python(PRELUDE + body, timeout=timeout, env=env)
    return reported(proc.stderr), proc


def reported(stderr):
    """The value a PRELUDE script reported on its standard error."""
    for line in stderr.decode("utf-8", "replace").splitlines():
        if line.startswith("RESULT "):
            return json.loads(line[len("RESULT "):])
    raise AssertionError(f"the child reported nothing; stderr: {stderr[-3000:]!r}")


# The driver executes one JSON-encoded snippet per line of its standard input
# and acknowledges each with a mark.  Marks and results go to a copy of the
# original descriptor 1, so a snippet may redirect descriptor 1.
#
# A mark is one short write, which a pipe takes whole; a library line longer
# than the pipe takes at once is written in parts, and a mark written
# meanwhile lands inside that line.  So a mark is framed by a token of the
# run, which no library output holds, and is found wherever it landed.
_DRIVER = r"""
import json, os, sys, time
_marks = os.dup(1)
_open, _close = sys.argv[1] + "<", ">" + sys.argv[1]
def _mark(text):
    os.write(_marks, (_open + text + _close).encode())
def emit(value):
    _mark("result " + json.dumps(value))
from halvex_rs import client as _client
HalvexClient = _client.HalvexClient
port = int(sys.argv[2]) if len(sys.argv) > 2 else None
for _n, _line in enumerate(sys.stdin):
    try:
        exec(json.loads(_line))
    except BaseException as _e:
        _mark("error %d %s: %s" % (_n, type(_e).__name__, json.dumps(str(_e))))
    else:
        _mark("ok %d" % _n)
"""


class ChildOutput:
    """What a driven child printed, told apart: the library's bytes (and
    its complete lines) and the driver's marks, in the order they came."""

    def __init__(self, token):
        self._open = (token + "<").encode()
        self._close = (">" + token).encode()
        self._pending = b""  # may hold the start of a mark
        self.library = bytearray()
        self.lines = []
        self._line_start = 0  # where the library's unfinished line starts
        self.marks = []

    def take(self, chunk):
        data = self._pending + chunk
        while (start := data.find(self._open)) >= 0:
            end = data.find(self._close, start + len(self._open))
            if end < 0:
                break
            self._add_library(data[:start])
            self.marks.append(data[start + len(self._open):end].decode())
            data = data[end + len(self._close):]
        # Kept back: a mark still arriving, or what may be the start of one.
        keep = len(data) - start if start >= 0 else self._opening_at_end(data)
        self._add_library(data[:len(data) - keep])
        self._pending = data[len(data) - keep:]

    def end(self):
        self._add_library(self._pending)
        self._pending = b""

    def _opening_at_end(self, data):
        """Length of the longest end of `data` that begins an opening."""
        for k in range(min(len(self._open) - 1, len(data)), 0, -1):
            if data.endswith(self._open[:k]):
                return k
        return 0

    def _add_library(self, data):
        self.library += data
        end = self.library.rfind(b"\n")
        if end >= self._line_start:
            done = bytes(self.library[self._line_start:end])
            self.lines.extend(line.decode("utf-8", "surrogateescape") for line in done.split(b"\n"))
            self._line_start = end + 1


class Child:
    """A child interpreter driven snippet by snippet (see _DRIVER).

    Names defined by one snippet stay visible to the next ones; `port` holds
    the port given at start, `emit(value)` reports a JSON value back.  The
    child's output is drained continuously, so it never blocks on a full pipe.
    """

    def __init__(self, port=None, env=None):
        token = os.urandom(8).hex()
        args = [token] + ([] if port is None else [str(port)])
        self.proc = start_python("-c", _DRIVER, *args, stdin=subprocess.PIPE, env=env)
        self._cond = threading.Condition()
        self._output = ChildOutput(token)
        self._err = bytearray()
        self._eof = False
        self._count = 0
        self.returncode = None
        self._drains = [
            threading.Thread(target=self._drain, args=(self.proc.stdout, self._output.take, True), daemon=True),
            threading.Thread(target=self._drain, args=(self.proc.stderr, self._err.extend, False), daemon=True),
        ]
        for t in self._drains:
            t.start()

    def _drain(self, pipe, take, is_stdout):
        fd = pipe.fileno()
        while True:
            try:
                chunk = os.read(fd, 1 << 16)
            except OSError:
                chunk = b""
            with self._cond:
                if not chunk:
                    if is_stdout:
                        self._output.end()
                        self._eof = True
                    self._cond.notify_all()
                    return
                take(chunk)
                self._cond.notify_all()

    def _wait(self, predicate, timeout, what):
        deadline = time.monotonic() + timeout
        with self._cond:
            while not predicate():
                remaining = deadline - time.monotonic()
                if self._eof or remaining <= 0:
                    raise AssertionError(
                        f"child: {what} did not come within {timeout}s; "
                        f"output so far: {self._output.library[-2000:].decode('utf-8', 'replace')!r}; "
                        f"last marks: {self._output.marks[-5:]!r}; "
                        f"stderr: {bytes(self._err[-2000:])!r}"
                    )
                self._cond.wait(remaining)

    def run(self, code, timeout=WAIT):
        """Execute `code` in the child; raise AssertionError if it raised."""
        n = self._count
        self._count += 1
        self.proc.stdin.write((json.dumps(code) + "\n").encode())
        self.proc.stdin.flush()
        ok, err = f"ok {n}", f"error {n} "
        done = lambda: any(mark == ok or mark.startswith(err) for mark in self._output.marks)
        self._wait(done, timeout, f"the end of snippet {code!r}")
        for mark in self._marks():
            if mark.startswith(err):
                raise AssertionError(f"child raised: {mark[len(err):]}")

    def _marks(self):
        with self._cond:
            return list(self._output.marks)

    def printed(self):
        """The bytes printed by the library, up to its last complete line."""
        with self._cond:
            library = bytes(self._output.library)
        return library[:library.rfind(b"\n") + 1]

    def lines(self):
        """Complete lines printed by the library."""
        with self._cond:
            return list(self._output.lines)

    def results(self):
        return [json.loads(mark[len("result "):]) for mark in self._marks() if mark.startswith("result ")]

    def wait_for(self, line, count=1, timeout=WAIT):
        """Wait until `line` has been printed `count` times."""
        self._wait(lambda: self._output.lines.count(line) >= count, timeout, f"{count} x {line!r}")
        return self.lines()

    @property
    def stderr(self):
        with self._cond:
            return bytes(self._err)

    def finish(self, timeout=WAIT):
        """Close the child's input, wait for it to exit, return its lines."""
        if self.returncode is None:
            try:
                self.proc.stdin.close()
            except OSError:
                pass
            try:
                self.returncode = self.proc.wait(timeout)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.returncode = self.proc.wait(timeout)
            for t in self._drains:
                t.join(timeout)
            self.proc.stdout.close()
            self.proc.stderr.close()
        return self.lines()

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.finish()


@pytest.fixture
def child():
    """Factory: child(port=None) -> Child; killed at the end of the test."""
    children = []

    def make(port=None, env=None):
        c = Child(port, env)
        children.append(c)
        return c

    yield make
    for c in children:
        c.kill()
